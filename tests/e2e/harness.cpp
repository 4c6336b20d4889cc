// End-to-end harness: ngircd, the second IRC client, pseudo-terminals, screen emulator, door process.
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Deadlines use the steady clock, so a change of the wall clock while a test runs neither
// stretches nor cuts a wait.
Clock::time_point Deadline(int seconds) { return Clock::now() + std::chrono::seconds(seconds); }

// Clamps at zero so callers can test `left == 0` for an expired deadline and never pass poll a
// negative timeout, which would mean waiting forever; a deadline 30 ms in the past gives 0, not
// -30.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Keeps the text from `from` on, but only its last `limit` bytes, marked with "..."; for example
// 2500 bytes with limit 2000 give "..." plus the final 2000, and a `from` past the end gives an
// empty string.
std::string Tail(const std::string& text, size_t from, size_t limit) {
  if (from > text.size()) from = text.size();
  std::string rest = text.substr(from);
  if (rest.size() > limit) rest = "..." + rest.substr(rest.size() - limit);
  return rest;
}

}  // namespace

// Renders raw bytes for failure messages: ESC as \e, CR as \r, LF as \n followed by a real newline
// so the dump keeps its line breaks, other control bytes and DEL as \xNN. Bytes of 128 and above
// pass through unchanged.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 27) {
      out += "\\e";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (c < 32 || c == 127) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The name joins the tag, the process id and a per-process counter, so parallel test processes and
// repeated calls pick different names; mkdir fails on an existing name and the next counter value
// is tried, up to 1000 times, before giving up with an empty string.
std::string MakeTempDir(const char* tag) {
  static int counter = 0;
  const char* base = std::getenv("TMPDIR");
  std::string root = (base != nullptr && *base != '\0') ? base : "/tmp";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string dir = root + "/palaver-e2e-" + tag + "-" + std::to_string(getpid()) + "-" +
                      std::to_string(++counter);
    if (mkdir(dir.c_str(), 0755) == 0) return dir;
  }
  return "";
}

void RemoveTree(const std::string& dir) {
  // An empty path means the directory was never made, so there is nothing to remove; the
  // error_code overload keeps a failed removal from throwing during tear-down.
  if (dir.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  // Success is judged by the stream state after the write, so both a failed open and a failed
  // write report false.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool ReadFile(const std::string& path, std::string& bytes) {
  // `bytes` is left untouched when the file cannot be opened.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return true;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Binding to port 0 lets the kernel choose an unused loopback port, read back with getsockname.
// The socket is closed before returning, so the port is not held for the caller, who binds it
// later.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int port = -1;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Reports whether this process could listen on the ident port (113) right now; the socket is
// closed at once, so the answer is only a snapshot. SO_REUSEADDR keeps old connections in
// TIME_WAIT from making the bind fail.
bool CanBindIdentPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(113);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
  close(fd);
  return ok;
}

// ---- IRC server -------------------------------------------------------------

namespace {

// A completed loopback connect shows that a listener is ready on the port; the probe connection is
// closed at once.
bool PortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Used in a forked child before exec so the new program inherits only 0 to 2 and `keep`; closing
// numbers that are not open just fails quietly. Descriptors at 1024 or above are left as they are.
void CloseDescriptorsFrom(int first, int keep) {
  for (int fd = first; fd < 1024; ++fd) {
    if (fd != keep) close(fd);
  }
}

}  // namespace

bool MakeTestCertificates(const std::string& dir, std::string* error) {
  std::string ext = dir + "/server.ext";
  if (!WriteFile(ext, "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")) {
    if (error) *error = "cannot write " + ext;
    return false;
  }
  const std::string bound = "timeout 60 openssl ";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // The order matters: the authority's key and certificate must exist before the server request is
  // signed with them in the third command.
  std::string commands[] = {
      bound + "req -x509" + key + " -keyout " + dir + "/ca.key -out " + dir + "/ca.pem -days 2 -subj /CN=Palaver-Test-CA",
      bound + "req" + key + " -keyout " + dir + "/server.key -out " + dir + "/server.csr -subj /CN=localhost",
      bound + "x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir + "/ca.key -CAcreateserial -out " +
          dir + "/server.pem -days 2 -extfile " + ext,
  };
  for (const std::string& c : commands) {
    // A non-zero result covers a failing command and one stopped by the timeout; the first failure
    // ends the run and its command text goes into `error`.
    if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) {
      if (error) *error = "failed: " + c;
      return false;
    }
  }
  // ngircd may read them after giving up root.
  for (const char* f : {"/ca.pem", "/server.pem", "/server.key"}) chmod((dir + f).c_str(), 0644);
  return true;
}

// Makes a directory and picks a port, writes a config file there, runs the server in the
// foreground as a child and polls until the plain port, and the TLS port when one is set, accept
// connections.
bool StartIrcServer(IrcServer& server, const std::string& name, std::string* error, const std::string& extra,
                    const std::string& certificateDir) {
  server.dir = MakeTempDir("ircd");
  server.name = name;
  server.port = FreePort();
  if (server.dir.empty() || server.port <= 0) {
    if (error) *error = "no temp dir or free port";
    return false;
  }
  // The config's IncludeDir points here; the mkdir result is not checked.
  std::string includes = server.dir + "/conf.d";
  mkdir(includes.c_str(), 0755);
  std::string config =
      "[Global]\n"
      "Name = " + name + "\n"
      "Info = Palaver test server\n"
      "AdminInfo1 = Palaver end-to-end tests\n"
      "AdminInfo2 = Local machine\n"
      "AdminEMail = root@localhost\n"
      "Listen = 127.0.0.1\n"
      "Ports = " + std::to_string(server.port) + "\n"
      "MotdPhrase = Welcome to the Palaver test server\n" +
      (geteuid() == 0 ? "ServerUID = 65534\nServerGID = 65534\n" : "") +
      "[Limits]\n"
      "MaxNickLength = 10\n"
      "MaxPenaltyTime = 0\n"
      "MaxConnectionsIP = 0\n"
      "PingTimeout = 300\n"
      "PongTimeout = 60\n"
      "[Options]\n"
      "DNS = yes\n"
      "Ident = yes\n"
      "PAM = no\n"
      "IncludeDir = " + includes + "\n";
  // A TLS port of 0 means no TLS listener, which also makes the readiness check below skip the
  // second port.
  server.tlsPort = 0;
  if (!certificateDir.empty()) {
    server.tlsPort = FreePort();
    config += "[SSL]\nCertFile = " + certificateDir + "/server.pem\nKeyFile = " + certificateDir +
              "/server.key\nPorts = " + std::to_string(server.tlsPort) + "\n";
  }
  // `extra` goes last, so a caller can append whole sections after the built-in ones.
  config += extra;
  std::string config_path = server.dir + "/ngircd.conf";
  if (!WriteFile(config_path, config)) {
    if (error) *error = "cannot write " + config_path;
    return false;
  }
  std::string log_path = server.dir + "/ngircd.log";
  pid_t pid = fork();
  if (pid < 0) {
    if (error) *error = "fork failed";
    return false;
  }
  // The child starts its own session, reads from /dev/null and writes stdout and stderr into the
  // log that IrcServerLog reads. If exec fails, _exit(127) ends the child without running the
  // test's code or destructors, and the parent sees an early exit.
  if (pid == 0) {
    setsid();
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    CloseDescriptorsFrom(3, -1);
    execl("/usr/sbin/ngircd", "ngircd", "--nodaemon", "-f", config_path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  server.pid = pid;
  // Each 20 ms pass first checks whether the child has already ended, so a server that dies on a
  // bad config fails at once with its log instead of waiting out the bound.
  auto deadline = Deadline(kWaitSeconds);
  while (Clock::now() < deadline) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      server.pid = -1;
      if (error) *error = "ngircd ended at start: " + IrcServerLog(server);
      return false;
    }
    if (PortAccepts(server.port) && (server.tlsPort == 0 || PortAccepts(server.tlsPort))) return true;
    usleep(20000);
  }
  if (error) *error = "ngircd did not accept within the bound: " + IrcServerLog(server);
  // On timeout the child is killed and reaped so no stray server outlives the test.
  StopIrcServer(server, SIGKILL);
  return false;
}

// Sends the given signal, reaps the child within 5 s or escalates to SIGKILL, then marks the pid
// as -1; a server whose pid is zero or less is left alone, so stopping twice does nothing.
void StopIrcServer(IrcServer& server, int signal_number) {
  if (server.pid <= 0) return;
  kill(server.pid, signal_number);
  auto deadline = Deadline(5);
  int status;
  while (waitpid(server.pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(server.pid, SIGKILL);
      waitpid(server.pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  server.pid = -1;
}

std::string IrcServerLog(const IrcServer& server) {
  std::string log;
  ReadFile(server.dir + "/ngircd.log", log);
  // A missing log reads as empty; only its last 2000 bytes are returned.
  return Tail(log, 0, 2000);
}

// ---- Second IRC client ------------------------------------------------------

namespace {

// Splits received bytes into lines and answers PING at once.
void ClientTakeBytes(IrcClient& client, const char* data, size_t size) {
  // `pending` carries a partial line from one read to the next; only complete CRLF-terminated
  // lines are taken. A PING is answered with PONG echoing its argument and is never queued, so
  // waits never see it and the connection stays alive without the test answering.
  client.pending.append(data, size);
  size_t end;
  while ((end = client.pending.find("\r\n")) != std::string::npos) {
    std::string line = client.pending.substr(0, end);
    client.pending.erase(0, end + 2);
    if (line.rfind("PING ", 0) == 0) {
      ClientSend(client, "PONG " + line.substr(5));
      continue;
    }
    // Each line goes to `lines`, which waits consume, and to `history`, which ClientRecent reads
    // and nothing removes.
    client.lines.push_back(line);
    client.history.push_back(line);
  }
}

// Receives for at most `milliseconds`; false when the connection is gone.
bool ClientPump(IrcClient& client, int milliseconds) {
  // A poll that times out returns true, as the connection is still there; end of stream or a
  // receive error closes the socket and sets fd to -1, which turns later sends and pumps into
  // no-ops.
  if (client.fd < 0) return false;
  pollfd p{client.fd, POLLIN, 0};
  if (poll(&p, 1, milliseconds) <= 0) return true;
  char buffer[4096];
  ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
  if (got <= 0) {
    close(client.fd);
    client.fd = -1;
    return false;
  }
  ClientTakeBytes(client, buffer, static_cast<size_t>(got));
  return true;
}

}  // namespace

bool ClientConnect(IrcClient& client, int port, const std::string& nick, const std::string& realname,
                   std::string* error) {
  // Resetting the whole client drops the queue and history of any earlier connection.
  client = IrcClient{};
  client.nick = nick;
  client.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (client.fd < 0 || connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (error) *error = std::string("connect: ") + std::strerror(errno);
    ClientClose(client);
    return false;
  }
  // Registers with the nickname also as the user name and waits for the end-of-MOTD numeric 376
  // addressed to that nick, allowing twice the usual bound.
  ClientSend(client, "NICK " + nick);
  ClientSend(client, "USER " + nick + " 0 * :" + realname);
  std::string line;
  // The server may wait up to 10 s for an ident answer before it welcomes.
  if (!ClientWaitFor(client, " 376 " + nick, &line, 2 * kWaitSeconds)) {
    if (error) *error = "no end of MOTD: " + ClientRecent(client);
    ClientClose(client);
    return false;
  }
  // Only the queue is cleared, so later waits start after registration while the history keeps the
  // registration lines.
  client.lines.clear();
  return true;
}

void ClientSend(IrcClient& client, const std::string& line) {
  if (client.fd < 0) return;
  std::string bytes = line + "\r\n";
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in the
  // test process; the result is ignored.
  send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Consumes queued lines from the front and drops each one that lacks any needle, so a line skipped
// here is gone for later waits; an empty needle list matches the first line. When the queue is
// empty it receives in slices of at most 100 ms until the deadline or a lost connection.
bool ClientWaitForAll(IrcClient& client, const std::vector<std::string>& needles, std::string* line, int seconds) {
  auto deadline = Deadline(seconds);
  for (;;) {
    while (!client.lines.empty()) {
      std::string next = client.lines.front();
      client.lines.erase(client.lines.begin());
      bool all = std::all_of(needles.begin(), needles.end(),
                             [&](const std::string& needle) { return next.find(needle) != std::string::npos; });
      if (all) {
        if (line) *line = next;
        return true;
      }
    }
    int left = MillisecondsLeft(deadline);
    if (left == 0 || client.fd < 0) return false;
    ClientPump(client, std::min(left, 100));
  }
}

bool ClientWaitFor(IrcClient& client, const std::string& needle, std::string* line, int seconds) {
  // Single-needle form of ClientWaitForAll.
  return ClientWaitForAll(client, std::vector<std::string>{needle}, line, seconds);
}

std::string ClientRecent(const IrcClient& client) {
  std::string out;
  // Shows the last 15 history lines, each indented and made printable.
  size_t first = client.history.size() > 15 ? client.history.size() - 15 : 0;
  for (size_t i = first; i < client.history.size(); ++i) out += "  " + Printable(client.history[i]) + "\n";
  return out;
}

// Safe to repeat: the fd is -1 after the first call.
void ClientClose(IrcClient& client) {
  if (client.fd >= 0) close(client.fd);
  client.fd = -1;
}

// ---- Screen emulation ------------------------------------------------------------

namespace {

// Scrolls only the region from `top` to `bottom`: the top row is first appended to `history`, so
// text that scrolled away can still be found by TerminalWaitForText, and the bottom row comes back
// blank.
void ScreenScrollUp(Screen& s) {
  s.history += s.cells[s.top] + "\n";
  for (int r = s.top; r < s.bottom; ++r) s.cells[r] = s.cells[r + 1];
  s.cells[s.bottom] = std::string(s.columns, ' ');
}

// At the region's bottom the region scrolls; elsewhere the cursor moves down unless it is on the
// last screen row, so below the region it moves without scrolling.
void ScreenLineFeed(Screen& s) {
  if (s.row == s.bottom) {
    ScreenScrollUp(s);
  } else if (s.row < s.rows - 1) {
    ++s.row;
  }
}

// The range is clamped to the row and an empty range does nothing. The whole row is copied to
// `history` before blanking, so erased text stays searchable.
void ScreenEraseRow(Screen& s, int row, int from, int to) {
  std::string& cells = s.cells[row];
  if (from < 0) from = 0;
  if (to > s.columns) to = s.columns;
  if (from >= to) return;
  s.history += cells + "\n";
  for (int c = from; c < to; ++c) cells[c] = ' ';
}

// Digits build a parameter, ';' ends one and any other character is ignored; a parameter with no
// digits is stored as -1. For example "5;;12" gives {5, -1, 12} and an empty body gives {-1}.
std::vector<int> EscapeNumbers(const std::string& body) {
  std::vector<int> numbers;
  int value = -1;
  for (char ch : body) {
    if (ch >= '0' && ch <= '9') {
      value = (value < 0 ? 0 : value * 10) + (ch - '0');
    } else if (ch == ';') {
      numbers.push_back(value);
      value = -1;
    }
  }
  numbers.push_back(value);
  return numbers;
}

// An absent or empty parameter takes the fallback, so "\e[H" homes to row 1, column 1; an explicit
// 0 is returned as 0.
int NumberAt(const std::vector<int>& numbers, size_t index, int fallback) {
  if (index >= numbers.size() || numbers[index] < 0) return fallback;
  return numbers[index];
}

// Any explicit cursor move cancels a deferred wrap, so the next character prints where the cursor
// was put.
void ScreenClamp(Screen& s) {
  s.row = std::clamp(s.row, 0, s.rows - 1);
  s.column = std::clamp(s.column, 0, s.columns - 1);
  s.pendingWrap = false;
}

void ScreenControlSequence(Screen& s, const std::string& body, char final) {
  // Parameters are 1-based in the sequence and 0-based in Screen: "\e[5;10H" puts the cursor on
  // row 4, column 9.
  if (!body.empty() && (body[0] == '?' || body[0] == '>' || body[0] == '=')) return;  // private modes
  std::vector<int> n = EscapeNumbers(body);
  switch (final) {
    case 'H':
    case 'f':
      s.row = NumberAt(n, 0, 1) - 1;
      s.column = NumberAt(n, 1, 1) - 1;
      ScreenClamp(s);
      break;
    // A count of 0 acts as 1, so "\e[0A" still moves up one row.
    case 'A': s.row -= std::max(1, NumberAt(n, 0, 1)); ScreenClamp(s); break;
    case 'B': s.row += std::max(1, NumberAt(n, 0, 1)); ScreenClamp(s); break;
    case 'C': s.column += std::max(1, NumberAt(n, 0, 1)); ScreenClamp(s); break;
    case 'D': s.column -= std::max(1, NumberAt(n, 0, 1)); ScreenClamp(s); break;
    case 'G': s.column = NumberAt(n, 0, 1) - 1; ScreenClamp(s); break;
    case 'd': s.row = NumberAt(n, 0, 1) - 1; ScreenClamp(s); break;
    // Mode 0 erases from the cursor to the screen's end, mode 1 from its start through the cursor
    // cell, and any other value the whole screen.
    case 'J': {
      int mode = NumberAt(n, 0, 0);
      if (mode == 0) {
        ScreenEraseRow(s, s.row, s.column, s.columns);
        for (int r = s.row + 1; r < s.rows; ++r) ScreenEraseRow(s, r, 0, s.columns);
      } else if (mode == 1) {
        for (int r = 0; r < s.row; ++r) ScreenEraseRow(s, r, 0, s.columns);
        ScreenEraseRow(s, s.row, 0, s.column + 1);
      } else {
        for (int r = 0; r < s.rows; ++r) ScreenEraseRow(s, r, 0, s.columns);
      }
      break;
    }
    // Values outside 0 to 2 erase nothing.
    case 'K': {
      int mode = NumberAt(n, 0, 0);
      if (mode == 0) ScreenEraseRow(s, s.row, s.column, s.columns);
      if (mode == 1) ScreenEraseRow(s, s.row, 0, s.column + 1);
      if (mode == 2) ScreenEraseRow(s, s.row, 0, s.columns);
      break;
    }
    // Erases n cells from the cursor without moving it; the erase routine clamps at the right
    // edge.
    case 'X': ScreenEraseRow(s, s.row, s.column, s.column + std::max(1, NumberAt(n, 0, 1))); break;
    // Sets the scroll region from 1-based bounds; an invalid region, such as top not above bottom,
    // falls back to the whole screen. The cursor then goes to the top-left cell.
    case 'r':
      s.top = NumberAt(n, 0, 1) - 1;
      s.bottom = NumberAt(n, 1, s.rows) - 1;
      if (s.top < 0 || s.bottom >= s.rows || s.top >= s.bottom) {
        s.top = 0;
        s.bottom = s.rows - 1;
      }
      s.row = 0;
      s.column = 0;
      s.pendingWrap = false;
      break;
    // These slots are shared with ESC 7 and ESC 8.
    case 's': s.savedRow = s.row; s.savedColumn = s.column; break;
    case 'u': s.row = s.savedRow; s.column = s.savedColumn; ScreenClamp(s); break;
    case 'S':
      // Each scrolled row is added to history on its way out.
      for (int i = std::max(1, NumberAt(n, 0, 1)); i > 0; --i) ScreenScrollUp(s);
      break;
    default: break;  // colours and the rest change no text
  }
}

}  // namespace

// The scroll region starts as the whole screen and every cell is blank.
void ScreenReset(Screen& screen, int rows, int columns) {
  screen = Screen{};
  screen.rows = rows;
  screen.columns = columns;
  screen.bottom = rows - 1;
  screen.cells.assign(rows, std::string(columns, ' '));
}

// `escape` holds the sequence being read and survives between calls, so a sequence split across
// two reads is still parsed whole.
void ScreenFeed(Screen& s, const std::string& bytes) {
  for (unsigned char ch : bytes) {
    if (!s.escape.empty()) {
      if (ch == 0x18 || ch == 0x1a) {  // CAN and SUB cancel a sequence, as on a real terminal
        s.escape.clear();
        continue;
      }
      s.escape += static_cast<char>(ch);
      // The second byte decides the kind: '[' and ']' open longer sequences, '(' and ')' wait for
      // one charset byte, and any other byte is a one-byte command acted on here. ESC M only moves
      // up while above the region top and never scrolls; ESC c resets the screen but keeps its
      // size.
      if (s.escape.size() == 2) {
        if (ch == '[' || ch == ']' || ch == '(' || ch == ')') continue;
        if (ch == '7') { s.savedRow = s.row; s.savedColumn = s.column; }
        if (ch == '8') { s.row = s.savedRow; s.column = s.savedColumn; ScreenClamp(s); }
        if (ch == 'D') ScreenLineFeed(s);
        if (ch == 'E') { s.column = 0; ScreenLineFeed(s); }
        if (ch == 'M') { if (s.row > s.top) --s.row; }
        if (ch == 'c') ScreenReset(s, s.rows, s.columns);
        s.escape.clear();
        continue;
      }
      char kind = s.escape[1];
      if (kind == ']') {  // operating-system command: ends with BEL or ESC backslash
        if (ch == 7 || (ch == '\\' && s.escape[s.escape.size() - 2] == 27)) s.escape.clear();
        continue;
      }
      // A charset selection takes exactly one more byte, which is ignored.
      if (kind == '(' || kind == ')') { s.escape.clear(); continue; }
      // A control sequence ends at a final byte from 0x40 to 0x7e; the body between "\e[" and that
      // byte is passed on, so "\e[2J" gives body "2" and final 'J'. One longer than 64 bytes is
      // abandoned so a broken sequence cannot swallow the output after it.
      if (ch >= 0x40 && ch <= 0x7e) {
        ScreenControlSequence(s, s.escape.substr(2, s.escape.size() - 3), static_cast<char>(ch));
        s.escape.clear();
      } else if (s.escape.size() > 64) {
        s.escape.clear();
      }
      continue;
    }
    switch (ch) {
      case 27: s.escape = "\x1b"; break;
      case '\r': s.column = 0; s.pendingWrap = false; break;
      case '\n': ScreenLineFeed(s); s.pendingWrap = false; break;
      case '\b': if (s.column > 0) --s.column; s.pendingWrap = false; break;
      // Tabs go to the next multiple of 8, capped at the last column: column 5 goes to 8, column
      // 77 to 79.
      case '\t': s.column = std::min(s.columns - 1, (s.column / 8 + 1) * 8); break;
      // BEL, NUL, SO and SI are ignored, and the check below drops any other control byte.
      case 7: case 0: case 14: case 15: break;
      default:
        if (ch < 32) break;
        // A character written in the last column sets pendingWrap instead of moving; the wrap
        // happens only when the next printable byte arrives. So 80 characters on an 80-column row
        // followed by CR LF leave no blank row between lines.
        if (s.pendingWrap) {
          s.column = 0;
          ScreenLineFeed(s);
          s.pendingWrap = false;
        }
        s.cells[s.row][s.column] = static_cast<char>(ch);
        if (s.column == s.columns - 1) {
          s.pendingWrap = true;
        } else {
          ++s.column;
        }
        break;
    }
  }
}

std::string ScreenRow(const Screen& screen, int row) {
  // A row outside the screen gives an empty string.
  if (row < 0 || row >= static_cast<int>(screen.cells.size())) return "";
  return screen.cells[row];
}

std::string ScreenDump(const Screen& screen) {
  std::string out;
  for (int r = 0; r < screen.rows; ++r) {
    char label[16];
    // Rows are numbered from 1 and framed by bars so trailing spaces show.
    std::snprintf(label, sizeof label, "%2d|", r + 1);
    out += label + screen.cells[r] + "|\n";
  }
  return out;
}

// ---- Pseudo-terminal ------------------------------------------------------------

bool OpenTerminal(Terminal& terminal, int rows, int columns) {
  // A failure below returns false with any descriptors already opened kept in `terminal`, for
  // CloseTerminal to close.
  terminal = Terminal{};
  ScreenReset(terminal.screen, rows, columns);
  // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal; grantpt
  // and unlockpt must succeed before the slave side can be opened.
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal.master < 0 || grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0) return false;
  const char* name = ptsname(terminal.master);
  if (name == nullptr) return false;
  terminal.path = name;
  terminal.slave = open(name, O_RDWR | O_NOCTTY);
  if (terminal.slave < 0) return false;
  termios modes;
  if (tcgetattr(terminal.slave, &modes) == 0) {
    // Raw mode makes the line discipline pass bytes unchanged, with no echo and no CR or LF
    // translation, so the master reads exactly what the door wrote and the door reads keys as
    // typed.
    cfmakeraw(&modes);
    tcsetattr(terminal.slave, TCSANOW, &modes);
  }
  // The window size is set so a program on the slave side can ask for it.
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(terminal.master, TIOCSWINSZ, &size);
  // The master is non-blocking so TerminalPump's read loop stops when the data runs out, and
  // close-on-exec keeps child processes from inheriting it, so closing it here is seen as a
  // hang-up.
  fcntl(terminal.master, F_SETFL, fcntl(terminal.master, F_GETFL) | O_NONBLOCK);
  fcntl(terminal.master, F_SETFD, FD_CLOEXEC);
  return true;
}

// A connected socket pair takes the pseudo-terminal's place, with the same master and slave roles
// and a fixed 25 by 80 screen.
bool OpenSocketLine(Terminal& terminal) {
  terminal = Terminal{};
  ScreenReset(terminal.screen, 25, 80);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
  terminal.master = ends[0];
  terminal.slave = ends[1];
  fcntl(terminal.master, F_SETFL, fcntl(terminal.master, F_GETFL) | O_NONBLOCK);
  fcntl(terminal.master, F_SETFD, FD_CLOEXEC);
  return true;
}

// Waits up to `seconds` for one connection on `listener`; the accepted socket becomes the master
// and no slave end is set here.
bool AcceptSocketLine(Terminal& terminal, int listener, int seconds) {
  terminal = Terminal{};
  ScreenReset(terminal.screen, 25, 80);
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, seconds * 1000) <= 0) return false;
  terminal.master = accept(listener, nullptr, nullptr);
  if (terminal.master < 0) return false;
  fcntl(terminal.master, F_SETFL, fcntl(terminal.master, F_GETFL) | O_NONBLOCK);
  fcntl(terminal.master, F_SETFD, FD_CLOEXEC);
  return true;
}

void CloseTerminal(Terminal& terminal) {
  // Both ends are set to -1, so closing twice does nothing.
  if (terminal.master >= 0) close(terminal.master);
  if (terminal.slave >= 0) close(terminal.slave);
  terminal.master = -1;
  terminal.slave = -1;
}

// Waits up to `milliseconds` for data, then drains everything readable into the raw `output`,
// which TerminalWaitFor searches, and into the screen. A read that would block or an end of stream
// ends the pump.
void TerminalPump(Terminal& terminal, int milliseconds) {
  if (terminal.master < 0) return;
  pollfd p{terminal.master, POLLIN, 0};
  if (poll(&p, 1, milliseconds) <= 0) return;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(terminal.master, buffer, sizeof buffer);
    if (got > 0) {
      std::string chunk(buffer, static_cast<size_t>(got));
      terminal.output += chunk;
      ScreenFeed(terminal.screen, chunk);
      continue;
    }
    if (got < 0 && errno == EIO) {
      // Nobody holds the slave side (yet, or any more): do not spin on it.
      terminal.hungUp = true;
      usleep(static_cast<useconds_t>(std::min(milliseconds, 20)) * 1000);
    }
    return;
  }
}

// Searches the raw output from `mark` and moves `mark` past a match, so successive waits must
// match in order and one occurrence satisfies only one wait. With output "abcabc", two waits for
// "abc" succeed and a third fails.
bool TerminalWaitFor(Terminal& terminal, const std::string& bytes, int seconds) {
  auto deadline = Deadline(seconds);
  for (;;) {
    size_t at = terminal.output.find(bytes, terminal.mark);
    if (at != std::string::npos) {
      terminal.mark = at + bytes.size();
      return true;
    }
    int left = MillisecondsLeft(deadline);
    if (left == 0) return false;
    TerminalPump(terminal, std::min(left, 50));
  }
}

// Searches the rendered text, so colour codes between characters do not matter, and includes
// history, so scrolled-off or erased text still counts. It neither uses nor moves `mark`, and text
// split across two rows is not found.
bool TerminalWaitForText(Terminal& terminal, const std::string& text, int seconds) {
  auto deadline = Deadline(seconds);
  for (;;) {
    if (terminal.screen.history.find(text) != std::string::npos) return true;
    for (const std::string& row : terminal.screen.cells) {
      if (row.find(text) != std::string::npos) return true;
    }
    int left = MillisecondsLeft(deadline);
    if (left == 0) return false;
    TerminalPump(terminal, std::min(left, 50));
  }
}

// Retries partial writes; when the non-blocking master refuses more input it pumps the output,
// which lets the program on the other side go on reading. It stops quietly at the bound or when
// the master is closed.
void TerminalType(Terminal& terminal, const std::string& keys) {
  size_t done = 0;
  auto deadline = Deadline(kWaitSeconds);
  while (done < keys.size() && terminal.master >= 0 && Clock::now() < deadline) {
    ssize_t put = write(terminal.master, keys.data() + done, keys.size() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else {
      TerminalPump(terminal, 5);
    }
  }
}

std::string TerminalRecent(const Terminal& terminal) {
  // Shows at most the last 1500 bytes received after the mark.
  return "after mark: \"" + Printable(Tail(terminal.output, terminal.mark, 1500)) + "\"";
}

// ---- The door -----------------------------------------------------------------

std::string MakeHome() {
  // Copies the door program, marked executable, and its TLS module into a new directory whose path
  // the macros give at build time; if either cannot be read the result is an empty string. The
  // help file is copied only when present.
  std::string home = MakeTempDir("home");
  if (home.empty()) return home;
  std::string binary;
  if (!ReadFile(PALAVER_BINARY, binary)) return "";
  std::string target = home + "/palaver";
  WriteFile(target, binary);
  chmod(target.c_str(), 0755);
  std::string module;
  if (!ReadFile(PALAVER_TLS_MODULE, module)) return "";
  WriteFile(home + "/palaver-tls.so", module);
  std::string help;
  if (ReadFile(std::string(PALAVER_SOURCE_DIR) + "/data/PALAVER.HLP", help)) WriteFile(home + "/PALAVER.HLP", help);
  return home;
}

// Writes one field per line, each ended by CR LF; the node, caller name, city and minutes come
// from the options and the rest are fixed.
std::string DoorSysText(const DoorOptions& o) {
  std::vector<std::string> lines = {
      "COM1:", "38400", "8", std::to_string(o.node), "Y", "Y", "Y", "Y", "Springfield",
      o.callerName, o.city, "555-1234", "555-5678", "SECRET", "100", "5", "12/31/99",
      "3600", std::to_string(o.minutes), "GR", "24", "Y", "", "", "", "7", "0", "01/01/99", "0", "0"};
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A local session gets only -l; otherwise the line is -p with the pseudo-terminal's path when
// portByName is set, else -p5, the descriptor number StartDoorWithArgs maps the line to. Server
// and port are added only when set, and extra arguments go last in their order: a remote session
// without a drop file on port 6667 gets {"-p5", "-$6667"}.
std::vector<std::string> DoorArguments(const Door& door, const DoorOptions& o) {
  std::vector<std::string> args;
  if (o.local) {
    args.push_back("-l");
  } else {
    args.push_back(o.portByName ? "-p" + door.line.path : std::string("-p5"));
    if (o.dropFile) args.push_back("-d" + door.home + "/" + o.dropFileName);
  }
  if (!o.server.empty()) args.push_back("-s" + o.server);
  if (o.port != 0) args.push_back("-$" + std::to_string(o.port));
  for (const std::string& extra : o.extra) args.push_back(extra);
  return args;
}

bool StartDoor(Door& door, const std::string& home, const DoorOptions& o, std::string* error) {
  door = Door{};
  door.home = home;
  // Remote sessions get a new pseudo-terminal as the caller's line, and the drop file is written
  // before the door starts; given drop-file text replaces the generated one.
  if (!o.local && !OpenTerminal(door.line)) {
    if (error) *error = "cannot open the caller's pseudo-terminal";
    return false;
  }
  if (!o.local && o.dropFile) {
    std::string text = o.dropFileText.empty() ? DoorSysText(o) : o.dropFileText;
    WriteFile(home + "/" + o.dropFileName, text);
  }
  // The line is passed as a descriptor only for remote sessions not named by path.
  return StartDoorWithArgs(door, home, DoorArguments(door, o), o.console, !o.local && !o.portByName, error);
}

// `argv` points into `all`, which lives until exec in the child. The child starts its own session
// and appends stderr to stderr.txt, which keeps earlier runs and is what DoorStderr reads; with a
// console its slave is stdin and stdout, otherwise stdin is /dev/null and stdout a truncated
// stdout.txt.
bool StartDoorWithArgs(Door& door, const std::string& home, const std::vector<std::string>& args,
                       Terminal* console, bool lineAsDescriptor, std::string* error) {
  door.home = home;
  std::string program = home + "/palaver";
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string out_path = home + "/stdout.txt";
  std::string err_path = home + "/stderr.txt";
  pid_t pid = fork();
  if (pid < 0) {
    if (error) *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    setsid();
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (console != nullptr) {
      dup2(console->slave, 0);
      dup2(console->slave, 1);
    } else {
      int null = open("/dev/null", O_RDONLY);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0);
      dup2(out, 1);
    }
    dup2(err, 2);
    int keep = -1;
    // The line's slave is placed on descriptor 5, the number given by -p5, and spared by the close
    // loop.
    if (lineAsDescriptor && door.line.slave >= 0) {
      dup2(door.line.slave, 5);
      keep = 5;
    }
    CloseDescriptorsFrom(3, keep);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  door.pid = pid;
  // The door holds its own ends now; the master must be the only other one,
  // so that closing it is a hang-up.
  if (door.line.slave >= 0) {
    close(door.line.slave);
    door.line.slave = -1;
  }
  return true;
}

// A door already reaped returns its stored status. While waiting the line's master is kept
// drained, so the door is not held up by a full terminal buffer and its output reaches `output`.
// On timeout the door is killed and -1 is returned.
int WaitDoorExit(Door& door, int seconds) {
  if (door.pid <= 0) return door.status;
  auto deadline = Deadline(seconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(door.pid, &status, WNOHANG);
    if (done == door.pid) break;
    if (Clock::now() >= deadline) {
      kill(door.pid, SIGKILL);
      waitpid(door.pid, &status, 0);
      door.pid = -1;
      door.status = -1;
      return -1;
    }
    if (door.line.master >= 0) {
      TerminalPump(door.line, 20);
    } else {
      usleep(20000);
    }
  }
  door.pid = -1;
  // A last pump picks up output written just before the exit.
  TerminalPump(door.line, 50);
  if (WIFEXITED(status)) {
    door.status = WEXITSTATUS(status);
  } else {
    // A door killed by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
    door.status = 128 + WTERMSIG(status);
  }
  return door.status;
}

// Safe to repeat: the pid is set to -1 and the line is closed even when the door has already
// ended.
void KillDoor(Door& door) {
  if (door.pid > 0) {
    kill(door.pid, SIGKILL);
    int status;
    waitpid(door.pid, &status, 0);
    door.pid = -1;
  }
  CloseTerminal(door.line);
}

std::string DoorStderr(const Door& door) {
  std::string text;
  ReadFile(door.home + "/stderr.txt", text);
  // Only the last 3000 bytes are kept.
  return Tail(text, 0, 3000);
}

// With home "/h" and node 3 the path is "/h/NODEINFO.3".
std::string NodeInfoPath(const std::string& home, int node) { return home + "/NODEINFO." + std::to_string(node); }

}  // namespace e2e
