// End-to-end benchmark driver: runs the real door for a caller on a
// pseudo-terminal and measures message latency and idle CPU through a real
// ngircd on loopback, flood throughput from a scripted server, and peak
// resident memory. Prints figures; asserts nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifndef PALAVER_BINARY
#define PALAVER_BINARY "palaver"
#endif
#ifndef PALAVER_SOURCE_DIR
#define PALAVER_SOURCE_DIR "."
#endif

namespace {

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

int Listen(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(s, 4) < 0) return -1;
  return s;
}

int Connect(int port, double timeoutMs) {
  double end = NowMs() + timeoutMs;
  while (NowMs() < end) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(50000);
  }
  return -1;
}

void SendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

// Reads from fd into buf until `needle` appears after `from`, or the time is up.
bool WaitFor(int fd, std::string& buf, const std::string& needle, double timeoutMs, size_t from = 0) {
  double end = NowMs() + timeoutMs;
  char chunk[65536];
  size_t scanned = from;  // everything before this has been searched already
  for (;;) {
    if (buf.find(needle, scanned) != std::string::npos) return true;
    if (buf.size() > scanned + needle.size()) scanned = buf.size() - needle.size();
    double left = end - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return buf.find(needle, from) != std::string::npos;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

struct Door {
  pid_t pid = -1;
  int master = -1;
  std::string home;
  std::string screen;
};

std::string MakeHome() {
  char dir[] = "/tmp/palaver-bench-XXXXXX";
  std::string home = mkdtemp(dir);
  std::string copy = "cp '" PALAVER_BINARY "' '" + home + "/palaver' && cp '" PALAVER_SOURCE_DIR "/data/PALAVER.HLP' '" +
                     home + "/'";
  if (system(copy.c_str()) != 0) std::fprintf(stderr, "cannot copy the door\n");
  std::ofstream(home + "/DOOR.SYS") << "COM1:\r\n38400\r\n8\r\n1\r\nY\r\nY\r\nY\r\nY\r\n555\r\n555\r\nBench Caller\r\n"
                                       "Testville\r\n1\r\n1\r\n100\r\n60\r\n0\r\n0\r\n600\r\nGR\r\n24\r\n";
  return home;
}

Door StartDoor(int port) {
  Door d;
  d.home = MakeHome();
  int slave = -1;
  char name[128];
  winsize ws{25, 80, 0, 0};
  if (openpty(&d.master, &slave, name, nullptr, &ws) < 0) std::exit(2);
  d.pid = fork();
  if (d.pid == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close(d.master);
    std::string p = std::string("-p") + name;
    std::string dp = "-d" + d.home + "/DOOR.SYS";
    std::string sp = "-s127.0.0.1";
    std::string pp = "-$" + std::to_string(port);
    std::string bin = d.home + "/palaver";
    execl(bin.c_str(), bin.c_str(), p.c_str(), dp.c_str(), sp.c_str(), pp.c_str(), "-nBench", "-k1", "-o-",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  return d;
}

// Answers the nickname prompt and waits for the welcome hint.
bool Register(Door& d) {
  if (!WaitFor(d.master, d.screen, "Nickname to use [", 30000)) return false;
  SendAll(d.master, "\r");
  return WaitFor(d.master, d.screen, "Type /QUIT to quit IRC immediately.", 30000);
}

double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  size_t pos = close + 2;
  while (pos < all.size()) {
    size_t sp = all.find(' ', pos);
    if (sp == std::string::npos) sp = all.size();
    fields.push_back(all.substr(pos, sp - pos));
    pos = sp + 1;
  }
  // Fields after the name start at state (3); utime is 14, stime 15.
  if (fields.size() < 13) return 0;
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PeakRssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void StopDoor(Door& d) {
  if (d.pid > 0) {
    kill(d.pid, SIGTERM);
    int status;
    for (int i = 0; i < 100 && waitpid(d.pid, &status, WNOHANG) == 0; ++i) usleep(20000);
    kill(d.pid, SIGKILL);
    waitpid(d.pid, &status, 0);
  }
  close(d.master);
  std::string rm = "rm -rf '" + d.home + "'";
  if (system(rm.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", d.home.c_str());
}

struct Ngircd {
  pid_t pid = -1;
  int port = 0;
  std::string dir;
};

Ngircd StartNgircd() {
  Ngircd s;
  s.port = FreePort();
  char dir[] = "/tmp/palaver-ngircd-XXXXXX";
  s.dir = mkdtemp(dir);
  std::ofstream(s.dir + "/ngircd.conf") << "[Global]\nName = bench.irc\nInfo = bench\nListen = 127.0.0.1\nPorts = "
                                        << s.port << "\nMotdPhrase = bench\nServerUID = 0\nServerGID = 0\n"
                                        << "[Limits]\nMaxNickLength = 30\nMaxPenaltyTime = 0\n"
                                        << "[Options]\nDNS = no\nIdent = no\nPAM = no\n";
  s.pid = fork();
  if (s.pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::string conf = s.dir + "/ngircd.conf";
    execlp("ngircd", "ngircd", "--nodaemon", "-f", conf.c_str(), static_cast<char*>(nullptr));
    execl("/usr/sbin/ngircd", "ngircd", "--nodaemon", "-f", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int probe = Connect(s.port, 10000);
  if (probe >= 0) close(probe);
  return s;
}

void StopNgircd(Ngircd& s) {
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
  std::string rm = "rm -rf '" + s.dir + "'";
  if (system(rm.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", s.dir.c_str());
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

void LatencyAndIdle(int messages, int idleSeconds) {
  Ngircd server = StartNgircd();
  Door door = StartDoor(server.port);
  if (!Register(door)) {
    std::printf("latency: the door did not register\n");
    StopDoor(door);
    StopNgircd(server);
    return;
  }
  SendAll(door.master, "/join #bench\r");
  WaitFor(door.master, door.screen, "You are now talking on channel", 10000);
  int client = Connect(server.port, 5000);
  std::string in;
  SendAll(client, "NICK sender\r\nUSER s 0 * :sender\r\n");
  WaitFor(client, in, " 376 ", 10000);
  SendAll(client, "JOIN #bench\r\n");
  WaitFor(client, in, " 366 ", 10000);
  WaitFor(door.master, door.screen, "has joined channel", 10000);

  std::vector<double> lat;
  for (int i = 0; i < messages; ++i) {
    std::string marker = "m" + std::to_string(i) + "x";
    size_t from = door.screen.size();
    double t0 = NowMs();
    SendAll(client, "PRIVMSG #bench :" + marker + "\r\n");
    if (!WaitFor(door.master, door.screen, marker, 5000, from)) break;
    lat.push_back(NowMs() - t0);
    if (door.screen.size() > (1u << 20)) door.screen.erase(0, door.screen.size() - 4096);
  }
  if (!lat.empty())
    std::printf("latency over %zu messages: median %.3f ms, p99 %.3f ms\n", lat.size(), Percentile(lat, 0.5),
                Percentile(lat, 0.99));

  double cpu0 = CpuSeconds(door.pid);
  double t0 = NowMs();
  // Keep draining the screen while idle so the door never blocks on output.
  std::string idle;
  WaitFor(door.master, idle, "\x01never\x01", idleSeconds * 1000.0);
  double cpu = CpuSeconds(door.pid) - cpu0;
  double wall = (NowMs() - t0) / 1000.0;
  std::printf("idle for %.0f s: %.3f s CPU = %.3f%% of one core\n", wall, cpu, 100.0 * cpu / wall);
  std::printf("peak resident memory after latency and idle: %ld kB\n", PeakRssKb(door.pid));
  close(client);
  StopDoor(door);
  StopNgircd(server);
}

// A scripted server: registers the door, then sends `count` channel messages
// of `text`.
void Flood(int count, const std::string& text, const char* kind) {
  int port = FreePort();
  int listener = Listen(port);
  Door door = StartDoor(port);
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 30000) <= 0) {
    std::printf("flood: the door did not connect\n");
    StopDoor(door);
    return;
  }
  int conn = accept(listener, nullptr, nullptr);
  // The door asks for the nickname after the connect; keep its screen drained.
  if (!WaitFor(door.master, door.screen, "Nickname to use [", 30000)) std::printf("flood: no nickname prompt\n");
  SendAll(door.master, "\r");
  std::string in;
  WaitFor(conn, in, "USER ", 10000);
  SendAll(conn, ":srv 001 Bench :Welcome\r\n:srv 376 Bench :End of MOTD\r\n:Bench!b@h JOIN :#flood\r\n");
  WaitFor(door.master, door.screen, "You are now talking on channel", 10000);

  std::string burst;
  burst.reserve(static_cast<size_t>(count) * 120);
  for (int i = 0; i < count; ++i) burst += ":user" + std::to_string(i % 50) + "!u@host PRIVMSG #flood :" + text + "\r\n";
  burst += ":user1!u@host PRIVMSG #flood :END-OF-FLOOD\r\n";
  size_t bytes = burst.size();
  door.screen.clear();

  double cpu0 = CpuSeconds(door.pid);
  double t0 = NowMs();
  // Write the flood from a child so this process can drain the screen meanwhile.
  pid_t writer = fork();
  if (writer == 0) {
    SendAll(conn, burst);
    _exit(0);
  }
  std::string seen;
  bool done = WaitFor(door.master, seen, "END-OF-FLOOD", 120000);
  double wall = (NowMs() - t0) / 1000.0;
  double cpu = CpuSeconds(door.pid) - cpu0;
  waitpid(writer, nullptr, 0);
  std::printf("flood of %d %s messages (%.1f MB): %s in %.3f s wall, %.3f s CPU of the door; peak RSS %ld kB\n", count,
              kind, static_cast<double>(bytes) / 1e6, done ? "on screen" : "NOT COMPLETE", wall, cpu, PeakRssKb(door.pid));
  close(conn);
  close(listener);
  StopDoor(door);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int messages = 1000, idle = 60;
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  if (quick) {
    messages = 100;
    idle = 5;
  }
  LatencyAndIdle(messages, idle);
  const std::string plain(80, 'x');
  // UTF-8 text with colour and bold codes, converted for a CP437 caller.
  std::string formatted;
  while (formatted.size() < 80) formatted += "\x03" "04,02Gr\xC3\xBC\xC3\x9F" "e\x03 \x02" "caf\xC3\xA9\x02 ";
  Flood(20000, plain, "plain");
  Flood(20000, formatted, "UTF-8 formatted");
  if (!quick) {
    Flood(100000, plain, "plain");
    Flood(100000, formatted, "UTF-8 formatted");
  }
  return 0;
}
