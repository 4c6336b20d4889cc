// End-to-end harness: ngircd, a second IRC client, pseudo-terminals and the door process, waits bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

// Default bound of every wait, in seconds.
inline constexpr int kWaitSeconds = 10;

// Colour sequences of the default colour set, as the caller's terminal gets them.
inline const std::string kNormal = "\x1b[0;2;37;40m";
inline const std::string kHighlight = "\x1b[0;1;37;40m";
inline const std::string kAction = "\x1b[0;2;35;40m";
inline const std::string kNick = "\x1b[0;1;35;40m";
inline const std::string kDoorMsg = "\x1b[0;2;36;40m";
inline const std::string kServerMsg = "\x1b[0;2;37;40m";
inline const std::string kError = "\x1b[0;1;31;40m";
inline const std::string kCrLf = "\r\n";

// Bytes with control characters spelled out, for failure messages.
std::string Printable(const std::string& bytes);

// A fresh directory under the system's temp directory; names never differ
// only in letter case, since the door matches paths without regard to case.
std::string MakeTempDir(const char* tag);
void RemoveTree(const std::string& dir);
bool WriteFile(const std::string& path, const std::string& bytes);
bool ReadFile(const std::string& path, std::string& bytes);
bool FileExists(const std::string& path);

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();
// Whether this process may bind the ident port (113) at the moment.
bool CanBindIdentPort();

// ---- IRC server -------------------------------------------------------------
struct IrcServer {
  pid_t pid = -1;
  int port = 0;
  int tlsPort = 0;   // 0: no TLS port
  std::string dir;   // configuration and log
  std::string name;  // server name in the IRC network
};
// Starts ngircd on 127.0.0.1 with its own configuration (ident and DNS on,
// no penalties) and waits until its port accepts. Message in *error.
// `extra` is appended to ngircd's configuration ("[Limits]" lines and the like);
// with a certificate directory (see MakeTestCertificates) the server also
// serves TLS on server.tlsPort.
bool StartIrcServer(IrcServer& server, const std::string& name, std::string* error, const std::string& extra = "",
                    const std::string& certificateDir = "");

// A throw-away CA (ca.pem) and a server certificate it signed (server.pem,
// server.key) for localhost and 127.0.0.1, made with the openssl command in a
// bounded time. Message in *error.
bool MakeTestCertificates(const std::string& dir, std::string* error);
void StopIrcServer(IrcServer& server, int signal_number);
std::string IrcServerLog(const IrcServer& server);

// ---- Second IRC client ------------------------------------------------------
struct IrcClient {
  int fd = -1;
  std::string nick;
  std::string pending;              // bytes not yet split into lines
  std::vector<std::string> lines;   // lines received, not yet consumed
  std::vector<std::string> history; // every line received, for messages
};
// Connects and registers; waits for the end of the message of the day.
bool ClientConnect(IrcClient& client, int port, const std::string& nick, const std::string& realname,
                   std::string* error);
void ClientSend(IrcClient& client, const std::string& line);  // CR LF added
// Waits for a line that contains every needle; lines before it are consumed.
bool ClientWaitForAll(IrcClient& client, const std::vector<std::string>& needles, std::string* line = nullptr,
                   int seconds = kWaitSeconds);
bool ClientWaitFor(IrcClient& client, const std::string& needle, std::string* line = nullptr,
                   int seconds = kWaitSeconds);
std::string ClientRecent(const IrcClient& client);
void ClientClose(IrcClient& client);

// ---- Screen emulation for the sysop's console -----------------------------
// A rough ANSI terminal: enough of cursor positioning, erasing and scrolling
// to read back what the console shows, row by row.
struct Screen {
  int rows = 25;
  int columns = 80;
  std::vector<std::string> cells;  // one string of `columns` characters per row
  int row = 0, column = 0;
  int savedRow = 0, savedColumn = 0;
  int top = 0, bottom = 24;        // scrolling region, inclusive
  bool pendingWrap = false;
  std::string escape;              // an unfinished escape sequence
  std::string history;             // rows that were scrolled or erased away
};
void ScreenReset(Screen& screen, int rows, int columns);
void ScreenFeed(Screen& screen, const std::string& bytes);
std::string ScreenRow(const Screen& screen, int row);  // 0-based
std::string ScreenDump(const Screen& screen);

// ---- Pseudo-terminal ----------------------------------------------------------
struct Terminal {
  int master = -1;
  int slave = -1;
  std::string path;    // /dev/pts/N
  std::string output;  // everything read from the master
  size_t mark = 0;     // where the next search starts
  bool hungUp = false;
  Screen screen;
};
bool OpenTerminal(Terminal& terminal, int rows = 25, int columns = 80);
// A caller's line over a socket pair instead: `master` is the caller's end,
// `slave` the door's, handed to the door as descriptor 5 like a terminal's.
bool OpenSocketLine(Terminal& terminal);
// A caller's line the door connects back to: waits (bounded) for the door's
// connection on the listening socket and makes it the caller's end.
bool AcceptSocketLine(Terminal& terminal, int listener, int seconds = kWaitSeconds);
void CloseTerminal(Terminal& terminal);
// Reads whatever is waiting, for at most `milliseconds`.
void TerminalPump(Terminal& terminal, int milliseconds);
// Waits for the exact bytes after the mark; on success the mark moves past them.
bool TerminalWaitFor(Terminal& terminal, const std::string& bytes, int seconds = kWaitSeconds);
// Waits until the emulated screen shows the text (now, or in a row since gone).
bool TerminalWaitForText(Terminal& terminal, const std::string& text, int seconds = kWaitSeconds);
void TerminalType(Terminal& terminal, const std::string& keys);
std::string TerminalRecent(const Terminal& terminal);

// ---- The door -----------------------------------------------------------------
struct DoorOptions {
  int node = 1;
  std::string callerName = "John Smith";
  std::string city = "Springfield";
  int minutes = 30;
  bool portByName = true;            // -p/dev/pts/N, else the descriptor -p5
  bool dropFile = true;              // write DOOR.SYS and pass -d
  std::string dropFileName = "DOOR.SYS";
  std::string dropFileText;          // replaces the generated DOOR.SYS when set
  bool local = false;                // -l, no line, no drop file
  std::string server = "127.0.0.1";  // empty: no -s
  int port = 0;                      // 0: no -$
  std::vector<std::string> extra;    // further arguments
  Terminal* console = nullptr;       // standard input and output; else /dev/null and a file
};

struct Door {
  pid_t pid = -1;
  Terminal line;
  std::string home;
  int status = -1;
};

// A home directory holding a copy of the built door, its TLS module and its help file.
std::string MakeHome();
std::string DoorSysText(const DoorOptions& options);
std::vector<std::string> DoorArguments(const Door& door, const DoorOptions& options);
bool StartDoor(Door& door, const std::string& home, const DoorOptions& options, std::string* error);
bool StartDoorWithArgs(Door& door, const std::string& home, const std::vector<std::string>& args,
                       Terminal* console, bool lineAsDescriptor, std::string* error);
// Exit code, or -1 when the door had to be killed after the bound (or died of a signal).
int WaitDoorExit(Door& door, int seconds = kWaitSeconds);
void KillDoor(Door& door);
std::string DoorStderr(const Door& door);
std::string NodeInfoPath(const std::string& home, int node);

}  // namespace e2e
