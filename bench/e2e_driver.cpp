// End-to-end benchmark driver: runs the real door for a caller on a
// pseudo-terminal and measures message latency and idle CPU through a real
// ngircd on loopback, flood throughput from a scripted server, and peak
// resident memory, each flood also over TLS. Prints figures; asserts nothing.
// --quick runs a shorter set, --floods the floods alone.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef PALAVER_BINARY
// The default paths are relative, so without build definitions the copies in MakeHome resolve them
// against the driver's working directory.
#define PALAVER_BINARY "palaver"
#endif
#ifndef PALAVER_TLS_MODULE
#define PALAVER_TLS_MODULE "palaver-tls.so"
#endif
#ifndef PALAVER_SOURCE_DIR
#define PALAVER_SOURCE_DIR "."
#endif

namespace {

// Milliseconds from the monotonic clock, so timings are unaffected by changes to the system clock.
double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Binding loopback with port 0 makes the kernel pick a free port, which getsockname reads back.
// The socket is closed before returning, so the port is only likely to be still free when a later
// bind or config uses it.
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

// SO_REUSEADDR lets the port be bound again at once even if a recent connection on it lingers in
// TIME_WAIT. Returns -1 if bind or listen fails.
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

// Retries every 50 ms until the timeout, to wait for a just-forked server to start listening. Each
// attempt uses a fresh socket, because a socket whose connect failed is not reused for another
// try.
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

// Loops over short writes, retrying at once on EINTR and EAGAIN. Any other error, or a zero-byte
// write, ends the send silently with the rest unsent.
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
    // The next search starts needle.size() bytes before the end, so a needle split across two
    // reads is still found without rescanning the whole buffer. For example, with 100 bytes
    // buffered and a 5-byte needle, the next search starts at 95.
    if (buf.size() > scanned + needle.size()) scanned = buf.size() - needle.size();
    double left = end - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Adding one millisecond keeps a sub-millisecond remainder from becoming a zero timeout. A
    // timeout or an interrupted poll just loops back to recheck the clock.
    if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    ssize_t n = read(fd, chunk, sizeof chunk);
    // On end of file or a read error, one last search from `from` decides the result. A
    // pseudo-terminal master's reads fail once the door has closed its side.
    if (n <= 0) return buf.find(needle, from) != std::string::npos;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

// One running door: the child pid, the master end of its pseudo-terminal, its temporary home, and
// `screen`, which accumulates everything read from the master.
struct Door {
  pid_t pid = -1;
  int master = -1;
  std::string home;
  std::string screen;
};

// Creates a unique temporary directory, copies the door binary, TLS module and help file into it,
// and writes a DOOR.SYS drop file for a single bench caller.
std::string MakeHome() {
  char dir[] = "/tmp/palaver-bench-XXXXXX";
  std::string home = mkdtemp(dir);
  std::string copy = "cp '" PALAVER_BINARY "' '" + home + "/palaver' && cp '" PALAVER_TLS_MODULE "' '" + home +
                     "/' && cp '" PALAVER_SOURCE_DIR "/data/PALAVER.HLP' '" + home + "/'";
  if (system(copy.c_str()) != 0) std::fprintf(stderr, "cannot copy the door\n");
  std::ofstream(home + "/DOOR.SYS") << "COM1:\r\n38400\r\n8\r\n1\r\nY\r\nY\r\nY\r\nY\r\n555\r\n555\r\nBench Caller\r\n"
                                       "Testville\r\n1\r\n1\r\n100\r\n60\r\n0\r\n0\r\n600\r\nGR\r\n24\r\n";
  return home;
}

// Opens a 25x80 pseudo-terminal and forks the door in a new session. Its standard streams go to
// /dev/null and the pseudo-terminal's name is passed with -p. The port option is -$+ for TLS and
// -$ for plain.
Door StartDoor(int port, bool tls = false) {
  Door d;
  d.home = MakeHome();
  // The bench server's certificate is self-made: TLS without the check.
  if (tls) std::ofstream(d.home + "/PALAVER.CFG") << "TLSVERIFY NO\n";
  int slave = -1;
  char name[128];
  winsize ws{25, 80, 0, 0};
  // Without a pseudo-terminal no measurement is possible, so the driver exits with code 2.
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
    std::string pp = tls ? "-$+" : "-$";
    pp += std::to_string(port);
    std::string bin = d.home + "/palaver";
    execl(bin.c_str(), bin.c_str(), p.c_str(), dp.c_str(), sp.c_str(), pp.c_str(), "-nBench", "-k1", "-o-",
          static_cast<char*>(nullptr));
    // _exit is used when execl fails, so the child does not run the parent's exit handlers or
    // flush its stdio buffers; 127 marks a failed exec.
    _exit(127);
  }
  // The parent closes its copy of the slave so that the door holds the only open slave end.
  close(slave);
  return d;
}

// Answers the nickname prompt and waits for the welcome hint.
bool Register(Door& d) {
  // A bare carriage return answers the nickname prompt, taking whatever default it offers.
  if (!WaitFor(d.master, d.screen, "Nickname to use [", 30000)) return false;
  SendAll(d.master, "\r");
  return WaitFor(d.master, d.screen, "Type /QUIT to quit IRC immediately.", 30000);
}

double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Parsing starts after the last ')' because the command name in parentheses may itself contain
  // spaces or ')'.
  size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  // Adding 2 skips the ") " before the state field.
  size_t pos = close + 2;
  while (pos < all.size()) {
    size_t sp = all.find(' ', pos);
    if (sp == std::string::npos) sp = all.size();
    fields.push_back(all.substr(pos, sp - pos));
    pos = sp + 1;
  }
  // Fields after the name start at state (3); utime is 14, stime 15.
  if (fields.size() < 13) return 0;
  // Sums utime and stime, both in clock ticks, then divides by ticks per second to get seconds.
  // Returns 0 when the file is unreadable or too short.
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Context switches (voluntary and involuntary) summed over all the process's
// threads: each is a wake-up of one of them.
long ContextSwitches(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  long total = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    // Skips the "." and ".." entries.
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/status");
    std::string line;
    while (std::getline(f, line)) {
      // 24 and 27 are the lengths of the two prefixes, and atol skips the whitespace after them.
      // Because rfind with position 0 anchors at the line start, the "voluntary" test never
      // matches the "nonvoluntary" line.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 27);
    }
  }
  closedir(d);
  return total;
}

// A field of /proc/<pid>/status or smaps_rollup, in kB.
long ProcKb(pid_t pid, const char* file, const char* field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(f, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n);
  return -1;
}

// VmHWM is the process's peak resident set size, in kB.
long PeakRssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Sends SIGTERM and polls up to 100 times at 20 ms, about two seconds, for the door to exit. It
// then sends SIGKILL and waits blocking to reap it, closes the master and deletes the home
// directory.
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

// A throw-away self-signed certificate and key, cert.pem and key.pem in dir.
void MakeCertificate(const std::string& dir) {
  // Makes a P-256 key and a self-signed certificate for CN localhost, valid for one day. -nodes
  // leaves the key unencrypted so the server can load it without a passphrase, and timeout 60
  // bounds the run.
  std::string make = "timeout 60 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                     dir + "/key.pem -out " + dir + "/cert.pem -days 1 -subj /CN=localhost >/dev/null 2>&1";
  if (system(make.c_str()) != 0) std::fprintf(stderr, "cannot make a certificate\n");
}

struct Ngircd {
  pid_t pid = -1;
  int port = 0;
  int tlsPort = 0;
  std::string dir;
};

// Writes an ngircd config listening on loopback at a free port, with DNS and Ident lookups
// switched by `ident`. With `tls` it adds an SSL section on a second free port using a fresh
// certificate.
Ngircd StartNgircd(bool tls = false, bool ident = false) {
  Ngircd s;
  s.port = FreePort();
  char dir[] = "/tmp/palaver-ngircd-XXXXXX";
  s.dir = mkdtemp(dir);
  std::string ssl;
  if (tls) {
    s.tlsPort = FreePort();
    MakeCertificate(s.dir);
    ssl = "[SSL]\nCertFile = " + s.dir + "/cert.pem\nKeyFile = " + s.dir + "/key.pem\nPorts = " +
          std::to_string(s.tlsPort) + "\n";
  }
  std::ofstream(s.dir + "/ngircd.conf") << "[Global]\nName = bench.irc\nInfo = bench\nListen = 127.0.0.1\nPorts = "
                                        << s.port << "\nMotdPhrase = bench\nServerUID = 0\nServerGID = 0\n"
                                        << "[Limits]\nMaxNickLength = 30\nMaxPenaltyTime = 0\nMaxConnectionsIP = 0\n"
                                        << "[Options]\nDNS = " << (ident ? "yes" : "no") << "\nIdent = " << (ident ? "yes" : "no")
                                        << "\nPAM = no\n" << ssl;
  s.pid = fork();
  if (s.pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::string conf = s.dir + "/ngircd.conf";
    // execlp searches PATH first. exec returns only on failure, so /usr/sbin is tried only if that
    // fails, and 127 follows if both fail. --nodaemon keeps ngircd in this child so its pid can be
    // signalled and reaped.
    execlp("ngircd", "ngircd", "--nodaemon", "-f", conf.c_str(), static_cast<char*>(nullptr));
    execl("/usr/sbin/ngircd", "ngircd", "--nodaemon", "-f", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // A successful probe connect shows the server is listening, waiting up to 10 s per port. The
  // result is not checked; later steps fail on their own if the server never came up.
  int probe = Connect(s.port, 10000);
  if (probe >= 0) close(probe);
  if (tls) {
    probe = Connect(s.tlsPort, 10000);
    if (probe >= 0) close(probe);
  }
  return s;
}

void StopNgircd(Ngircd& s) {
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
  std::string rm = "rm -rf '" + s.dir + "'";
  if (system(rm.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", s.dir.c_str());
}

// Sorts a copy and picks the element at p·(n−1) rounded to the nearest index. With 1000 samples, p
// = 0.99 gives index 989 and p = 0.5 gives index 500. The caller only passes a non-empty vector.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

// The caller's door on the plain port, or on the TLS port (then without the idle part).
void LatencyAndIdle(int messages, int idleSeconds, bool tls = false) {
  Ngircd server = StartNgircd(tls);
  Door door = StartDoor(tls ? server.tlsPort : server.port, tls);
  if (!Register(door)) {
    std::printf("latency: the door did not register\n");
    StopDoor(door);
    StopNgircd(server);
    return;
  }
  SendAll(door.master, "/join #bench\r");
  WaitFor(door.master, door.screen, "You are now talking on channel", 10000);
  // A second, ordinary client on the plain port sends the messages. 376 (end of MOTD) shows it is
  // registered and 366 (end of NAMES) shows its join finished. The door's "has joined" line
  // confirms the door has seen it before timing starts.
  int client = Connect(server.port, 5000);
  std::string in;
  SendAll(client, "NICK sender\r\nUSER s 0 * :sender\r\n");
  WaitFor(client, in, " 376 ", 10000);
  SendAll(client, "JOIN #bench\r\n");
  WaitFor(client, in, " 366 ", 10000);
  WaitFor(door.master, door.screen, "has joined channel", 10000);

  std::vector<double> lat;
  for (int i = 0; i < messages; ++i) {
    // Built in steps: GCC 12 warns falsely (-Wrestrict) on "m" + std::to_string(i).
    std::string marker = std::to_string(i);
    marker.insert(0, 1, 'm');
    // The trailing 'x' keeps a marker like m1x from matching inside m10x. Searching from the
    // screen's current size counts only output produced after the send.
    marker += 'x';
    size_t from = door.screen.size();
    double t0 = NowMs();
    SendAll(client, "PRIVMSG #bench :" + marker + "\r\n");
    if (!WaitFor(door.master, door.screen, marker, 5000, from)) break;
    lat.push_back(NowMs() - t0);
    // Past 1 MiB the screen is cut to its last 4096 bytes. This is safe because the next iteration
    // takes `from` from the new size.
    if (door.screen.size() > (1u << 20)) door.screen.erase(0, door.screen.size() - 4096);
  }
  if (!lat.empty())
    std::printf("latency%s over %zu messages: median %.3f ms, p99 %.3f ms\n", tls ? " (TLS)" : "", lat.size(),
                Percentile(lat, 0.5), Percentile(lat, 0.99));
  // The TLS run reports memory and stops here; only the plain run measures idle cost.
  if (tls) {
    std::printf("peak resident memory with TLS: %ld kB\n", PeakRssKb(door.pid));
    close(client);
    StopDoor(door);
    StopNgircd(server);
    return;
  }

  double cpu0 = CpuSeconds(door.pid);
  long switches0 = ContextSwitches(door.pid);
  double t0 = NowMs();
  // Keep draining the screen while idle so the door never blocks on output.
  std::string idle;
  // Waiting for a needle not expected in the output simply reads and discards the screen for
  // idleSeconds.
  WaitFor(door.master, idle, "\x01never\x01", idleSeconds * 1000.0);
  double cpu = CpuSeconds(door.pid) - cpu0;
  long switches = ContextSwitches(door.pid) - switches0;
  double wall = (NowMs() - t0) / 1000.0;
  // CPU share is cpu / wall · 100; for example, 0.06 s of CPU over 60 s is 0.1% of one core.
  std::printf("idle for %.0f s: %.3f s CPU = %.3f%% of one core, %.2f wake-ups/s (all threads)\n", wall, cpu,
              100.0 * cpu / wall, static_cast<double>(switches) / wall);
  std::printf("peak resident memory after latency and idle: %ld kB\n", PeakRssKb(door.pid));
  close(client);
  StopDoor(door);
  StopNgircd(server);
}

// The scripted server's end of the door's connection: plain, or TLS over it.
struct ServerLink {
  int fd = -1;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
};

void LinkSend(ServerLink& l, const std::string& s) {
  // A null `ssl` means a plain link. For TLS the length is capped at 1 MiB per SSL_write because
  // that call takes an int, and the send stops on the first error.
  if (!l.ssl) return SendAll(l.fd, s);
  size_t done = 0;
  while (done < s.size()) {
    int n = SSL_write(l.ssl, s.data() + done, static_cast<int>(std::min<size_t>(s.size() - done, 1 << 20)));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads the door's lines until `needle` has come, or the time is up.
bool LinkWaitFor(ServerLink& l, std::string& buf, const std::string& needle, double timeoutMs) {
  if (!l.ssl) return WaitFor(l.fd, buf, needle, timeoutMs);
  double end = NowMs() + timeoutMs;
  char chunk[16384];
  while (buf.find(needle) == std::string::npos) {
    double left = end - NowMs();
    if (left <= 0) return false;
    pollfd p{l.fd, POLLIN, 0};
    // Bytes OpenSSL has already decrypted into its own buffer would not wake poll, so poll runs
    // only when none are pending. SSL_ERROR_WANT_READ means only part of a record has arrived, and
    // the loop reads again.
    if (SSL_pending(l.ssl) == 0 && poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    int n = SSL_read(l.ssl, chunk, sizeof chunk);
    if (n > 0) {
      buf.append(chunk, static_cast<size_t>(n));
    } else if (SSL_get_error(l.ssl, n) != SSL_ERROR_WANT_READ) {
      return false;
    }
  }
  return true;
}

// Takes the door's connection and, for TLS, answers its handshake with a
// self-made certificate (the door runs with TLSVERIFY NO).
bool LinkAccept(ServerLink& l, int listener, bool tls, const std::string& certDir) {
  l.fd = accept(listener, nullptr, nullptr);
  // For a plain link, success is just whether accept returned a descriptor.
  if (l.fd < 0 || !tls) return l.fd >= 0;
  l.context = SSL_CTX_new(TLS_server_method());
  if (!l.context ||
      SSL_CTX_use_certificate_file(l.context, (certDir + "/cert.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(l.context, (certDir + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
    return false;
  l.ssl = SSL_new(l.context);
  SSL_set_fd(l.ssl, l.fd);
  // The handshake blocks on the accepted socket until it finishes or fails.
  return SSL_accept(l.ssl) == 1;
}

// Frees the connection before its context, then resets every field, so closing the same link twice
// does nothing more.
void LinkClose(ServerLink& l) {
  if (l.ssl) SSL_free(l.ssl);
  if (l.context) SSL_CTX_free(l.context);
  if (l.fd >= 0) close(l.fd);
  l = ServerLink{};
}

// A scripted server: registers the door, then sends `count` channel messages
// of `text`, over TLS when asked.
void Flood(int count, const std::string& text, const char* kind, bool tls = false) {
  int port = FreePort();
  int listener = Listen(port);
  std::string certDir;
  if (tls) {
    char dir[] = "/tmp/palaver-cert-XXXXXX";
    certDir = mkdtemp(dir);
    MakeCertificate(certDir);
  }
  Door door = StartDoor(port, tls);
  pollfd p{listener, POLLIN, 0};
  ServerLink conn;
  // Gives the door 30 s to connect to the listener.
  if (poll(&p, 1, 30000) <= 0 || !LinkAccept(conn, listener, tls, certDir)) {
    std::printf("flood: the door did not connect\n");
    LinkClose(conn);
    close(listener);
    StopDoor(door);
    if (tls) std::filesystem::remove_all(certDir);
    return;
  }
  // The door asks for the nickname after the connect; keep its screen drained.
  if (!WaitFor(door.master, door.screen, "Nickname to use [", 30000)) std::printf("flood: no nickname prompt\n");
  SendAll(door.master, "\r");
  std::string in;
  // After the door's USER line, the scripted replies send 001, 376 and a JOIN for the door's own
  // nickname. The door then believes it is registered and in #flood without a real server.
  LinkWaitFor(conn, in, "USER ", 10000);
  LinkSend(conn, ":srv 001 Bench :Welcome\r\n:srv 376 Bench :End of MOTD\r\n:Bench!b@h JOIN :#flood\r\n");
  WaitFor(door.master, door.screen, "You are now talking on channel", 10000);

  std::string burst;
  burst.reserve(static_cast<size_t>(count) * 120);
  // Fifty sender names rotate through the burst. The final END-OF-FLOOD line marks completion, and
  // the reserve assumes about 120 bytes a line.
  for (int i = 0; i < count; ++i) burst += ":user" + std::to_string(i % 50) + "!u@host PRIVMSG #flood :" + text + "\r\n";
  burst += ":user1!u@host PRIVMSG #flood :END-OF-FLOOD\r\n";
  size_t bytes = burst.size();
  door.screen.clear();

  double cpu0 = CpuSeconds(door.pid);
  double t0 = NowMs();
  // Write the flood from a child so this process can drain the screen meanwhile.
  pid_t writer = fork();
  // The child writes with its inherited copy of the link; the parent does not touch the link until
  // the writer has been reaped.
  if (writer == 0) {
    LinkSend(conn, burst);
    _exit(0);
  }
  std::string seen;
  // Up to 120 s for the last line to reach the screen; otherwise the result is reported as NOT
  // COMPLETE.
  bool done = WaitFor(door.master, seen, "END-OF-FLOOD", 120000);
  double wall = (NowMs() - t0) / 1000.0;
  double cpu = CpuSeconds(door.pid) - cpu0;
  waitpid(writer, nullptr, 0);
  std::printf("flood of %d %s messages%s (%.1f MB): %s in %.3f s wall, %.3f s CPU of the door; peak RSS %ld kB\n",
              count, kind, tls ? " over TLS" : "", static_cast<double>(bytes) / 1e6, done ? "on screen" : "NOT COMPLETE",
              wall, cpu, PeakRssKb(door.pid));
  LinkClose(conn);
  close(listener);
  StopDoor(door);
  if (tls) std::filesystem::remove_all(certDir);
}

// Fifty callers, each on its own pseudo-terminal, against one ngircd, started
// one second apart in one home directory (each node its own drop file).
void FiftyNodes(int count, int idleSeconds) {
  // Ident and DNS are on for this server, so each door's screen can be checked for the identd
  // message during registration.
  Ngircd server = StartNgircd(false, true);
  std::string home = MakeHome();
  std::vector<Door> doors(static_cast<size_t>(count));
  int registered = 0, identAnswered = 0;
  for (int n = 1; n <= count; ++n) {
    Door& d = doors[static_cast<size_t>(n - 1)];
    d.home = home;
    std::string dir = home + "/node" + std::to_string(n);
    mkdir(dir.c_str(), 0755);
    // Each node gets its own subdirectory and drop file, whose fourth line is the node number n.
    std::ofstream(dir + "/DOOR.SYS") << "COM1:\r\n38400\r\n8\r\n" << n
                                     << "\r\nY\r\nY\r\nY\r\nY\r\n555\r\n555\r\nCaller " << n
                                     << "\r\nTestville\r\n1\r\n1\r\n100\r\n60\r\n0\r\n0\r\n600\r\nGR\r\n24\r\n";
    int slave = -1;
    char name[128];
    winsize ws{25, 80, 0, 0};
    if (openpty(&d.master, &slave, name, nullptr, &ws) < 0) std::exit(2);
    // `started` is taken before the fork, so the one-second spacing includes registration time. If
    // registration took 300 ms, the loop sleeps 700 ms; if it took over a second, or after the
    // last door, it does not sleep.
    double started = NowMs();
    d.pid = fork();
    if (d.pid == 0) {
      setsid();
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      close(d.master);
      std::string p = std::string("-p") + name;
      std::string dp = "-d" + dir + "/DOOR.SYS";
      std::string pp = "-$" + std::to_string(server.port);
      std::string nick = "-nNode" + std::to_string(n);
      std::string bin = home + "/palaver";
      execl(bin.c_str(), bin.c_str(), p.c_str(), dp.c_str(), "-s127.0.0.1", pp.c_str(), nick.c_str(), "-o-",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(slave);
    if (WaitFor(d.master, d.screen, "Nickname to use [", 30000)) {
      if (d.screen.find("Remote requested identd service support") != std::string::npos) ++identAnswered;
      SendAll(d.master, "\r");
      if (WaitFor(d.master, d.screen, "Type /QUIT to quit IRC immediately.", 30000)) ++registered;
    }
    // Registration output is discarded so later reads see only new output.
    d.screen.clear();
    double left = 1000.0 - (NowMs() - started);
    if (n < count && left > 0) usleep(static_cast<useconds_t>(left * 1000));
  }
  std::printf("%d doors: %d registered, %d with ident answered\n", count, registered, identAnswered);

  std::vector<double> cpu0(doors.size());
  std::vector<long> sw0(doors.size());
  for (size_t i = 0; i < doors.size(); ++i) {
    cpu0[i] = CpuSeconds(doors[i].pid);
    sw0[i] = ContextSwitches(doors[i].pid);
  }
  double t0 = NowMs();
  // Nothing arrives while idle; the pseudo-terminals are read afterwards.
  usleep(static_cast<useconds_t>(idleSeconds) * 1000000u);
  double wall = (NowMs() - t0) / 1000.0;
  double cpu = 0;
  long switches = 0, rss = 0, pss = 0;
  for (size_t i = 0; i < doors.size(); ++i) {
    cpu += CpuSeconds(doors[i].pid) - cpu0[i];
    switches += ContextSwitches(doors[i].pid) - sw0[i];
    // VmRSS counts shared pages in every process that maps them, while Pss divides them among the
    // sharers. Summed Pss therefore estimates the doors' combined memory.
    rss += ProcKb(doors[i].pid, "status", "VmRSS:");
    pss += ProcKb(doors[i].pid, "smaps_rollup", "Pss:");
  }
  std::printf("%d doors idle for %.0f s: %.3f s CPU = %.3f%% of one core together, %.1f wake-ups/s together\n", count,
              wall, cpu, 100.0 * cpu / wall, static_cast<double>(switches) / wall);
  std::printf("memory: %.2f MB resident per door on average, %.1f MB Pss summed over all\n",
              static_cast<double>(rss) / count / 1024.0, static_cast<double>(pss) / 1024.0);

  // /WHOELSE on the first door: time until the last of the others is listed.
  Door& first = doors[0];
  // A 1 ms wait on each door reads whatever arrived while idle, so only /whoelse output ends up in
  // the first door's screen.
  for (Door& d : doors) {
    std::string drained;
    WaitFor(d.master, drained, "\x01never\x01", 1);
  }
  first.screen.clear();
  double w0 = NowMs();
  SendAll(first.master, "/whoelse\r");
  // Done when every other door's line has come: count them as the bytes arrive.
  auto listedCount = [&] {
    size_t n = 0;
    // Each occurrence of " on IRC as " is one listed door. Searching again from at + 1 moves past
    // the previous match.
    for (size_t at = first.screen.find(" on IRC as "); at != std::string::npos;
         at = first.screen.find(" on IRC as ", at + 1))
      ++n;
    return n;
  };
  size_t entries = 0;
  char chunk[65536];
  // Stops once count − 1 others are listed, after 5 s, or when a read fails.
  while ((entries = listedCount()) < static_cast<size_t>(count - 1) && NowMs() - w0 < 5000) {
    pollfd p{first.master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(first.master, chunk, sizeof chunk);
    if (n <= 0) break;
    first.screen.append(chunk, static_cast<size_t>(n));
  }
  double whoMs = NowMs() - w0;
  std::printf("/WHOELSE on one door: %zu others listed in %.1f ms\n", entries, whoMs);

  for (Door& d : doors) SendAll(d.master, "/quit\r");
  int exited = 0;
  for (Door& d : doors) {
    int status = 0;
    // A door waits up to 5 s for the server to act on its QUIT. Its screen is
    // drained meanwhile; once it lets go of its line the pseudo-terminal reads
    // fail at once, so the wait is on the process itself, not on reads.
    int exitFd = static_cast<int>(syscall(SYS_pidfd_open, d.pid, 0));
    double until = NowMs() + 10000;
    int screenFd = d.master;  // -1 once the door has let go of it
    char chunk[4096];
    while (waitpid(d.pid, &status, WNOHANG) == 0 && NowMs() < until) {
      pollfd p[2] = {{exitFd, POLLIN, 0}, {screenFd, POLLIN, 0}};
      if (poll(p, 2, static_cast<int>(until - NowMs()) + 1) <= 0) continue;
      // Once the master read fails, screenFd becomes −1 so poll ignores it from then on.
      if (p[1].revents && read(screenFd, chunk, sizeof chunk) <= 0) screenFd = -1;
    }
    if (exitFd >= 0) close(exitFd);
    if (waitpid(d.pid, &status, WNOHANG) == 0) {
      std::fprintf(stderr, "door %d still running after /QUIT\n", static_cast<int>(&d - doors.data()) + 1);
      kill(d.pid, SIGKILL);
      waitpid(d.pid, &status, 0);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ++exited;
    } else {
      std::fprintf(stderr, "door %d ended with status 0x%x\n", static_cast<int>(&d - doors.data()) + 1, status);
    }
    d.pid = -1;
    close(d.master);
  }
  // grep -c exits 0 only when at least one name in the home starts with nodeinfo, in any case. A
  // zero exit therefore means such files were left behind.
  std::string check = "ls '" + home + "' | grep -ci '^nodeinfo' > /dev/null";
  bool left = system(check.c_str()) == 0;
  std::printf("after /QUIT: %d of %d ended with code 0; NODEINFO files left: %s\n", exited, count, left ? "YES" : "none");
  std::string rm = "rm -rf '" + home + "'";
  if (system(rm.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", home.c_str());
  StopNgircd(server);
}

}  // namespace

int main(int argc, char** argv) {
  // Ignoring SIGPIPE makes a write to a closed socket or pseudo-terminal return an error instead
  // of killing the driver.
  signal(SIGPIPE, SIG_IGN);
  int messages = 1000, idle = 60;
  bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  // --fifty takes optional door count and idle seconds, defaulting to 50 and 60. Only argv[1] is
  // examined, so the three modes cannot be combined.
  if (argc > 1 && std::strcmp(argv[1], "--fifty") == 0) {
    FiftyNodes(argc > 2 ? std::atoi(argv[2]) : 50, argc > 3 ? std::atoi(argv[3]) : 60);
    return 0;
  }
  bool floodsOnly = argc > 1 && std::strcmp(argv[1], "--floods") == 0;
  if (quick) {
    messages = 100;
    idle = 5;
  }
  if (!floodsOnly) {
    LatencyAndIdle(messages, idle);
    // The TLS latency run passes 0 idle seconds; that function skips the idle part for TLS anyway.
    LatencyAndIdle(messages, 0, true);
  }
  const std::string plain(80, 'x');
  // UTF-8 text with colour and bold codes, converted for a CP437 caller.
  std::string formatted;
  while (formatted.size() < 80) formatted += "\x03" "04,02Gr\xC3\xBC\xC3\x9F" "e\x03 \x02" "caf\xC3\xA9\x02 ";
  // Every flood size runs first over a plain link, then over TLS.
  for (bool tls : {false, true}) {
    Flood(20000, plain, "plain", tls);
    Flood(20000, formatted, "UTF-8 formatted", tls);
    if (!quick) {
      Flood(100000, plain, "plain", tls);
      Flood(100000, formatted, "UTF-8 formatted", tls);
    }
  }
  return 0;
}
