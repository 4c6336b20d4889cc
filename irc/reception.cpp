// Reception: receives what the server sent without waiting, splits it into
// complete lines across receives, answers PING, reports ERROR, and hands each
// prefixed line to the user-message handler or the numeric-reply formatter.
#include "irc/reception.h"

#include <cstring>

#include "doorkit/door_data.h"
#include "doorkit/input.h"
#include "doorkit/line_editor.h"
#include "doorkit/output.h"
#include "irc/connection.h"
#include "irc/formatting.h"
#include "irc/help.h"
#include "irc/irc_state.h"
#include "irc/mentions.h"
#include "irc/nick_list.h"
#include "irc/numeric.h"
#include "irc/outgoing.h"
#include "irc/user_message.h"
#include "platform/sockets.h"
#include "session/config.h"

static constexpr std::string_view kCrLf = "\r\n";
static constexpr std::string_view kPing = "PING ";
static constexpr std::string_view kError = "ERROR :";
static constexpr char kVisibleEsc = '^';  // what an ESC from the server is shown as
static constexpr size_t kWritePiece = 16384;
static constexpr int kWouldBlock = 10035;  // doorWritePChar counts in 16 bits

// The buffers of one receive; their room is kept so that a steady stream of
// lines does not allocate.
struct ReceptionState {
  char receive[kServerBufferSize];  // zero-filled before every receive
  std::string work;                 // carry-over followed by the new data
  std::string shown;                // everything to show for one receive, as IRC wrote it
  std::string display;              // the same in the caller's set and colours
  std::string* result = &display;   // which of the two the caller gets
  std::string bareLine;             // a line that ended in LF alone, given its CR LF
};
static ReceptionState reception;

static void Reserve() {
  if (reception.work.capacity() < 2 * kServerBufferSize) reception.work.reserve(2 * kServerBufferSize);
  if (reception.shown.capacity() < 16 * kServerBufferSize) reception.shown.reserve(16 * kServerBufferSize);
  if (reception.display.capacity() < 16 * kServerBufferSize) reception.display.reserve(16 * kServerBufferSize);
  if (reception.bareLine.capacity() < kServerBufferSize + 2) reception.bareLine.reserve(kServerBufferSize + 2);
}

// Keeps an incomplete last line for the next receive; a fragment longer than
// the buffer is cut there (no IRC line is that long).
static void CarryOver(std::string_view fragment) {
  size_t n = fragment.size() < kServerBufferSize - 1 ? fragment.size() : kServerBufferSize - 1;
  std::memcpy(irc.carryOver, fragment.data(), n);
  irc.carryOver[n] = 0;
}

static void ShowPong(std::string& out) {
  out += Colour(kColourDoorMessage).view();
  out += kDoorPrefix;
  out += "PING from the server? PONG!\r\n";
  out += Colour(kColourNormal).view();
}

// A line without prefix (PING, ERROR, NOTICE AUTH ...), CR LF included.
static void HandlePlainLine(std::string_view line, std::string& out) {
  if (line.substr(0, kPing.size()) == kPing) {
    SendPong(line.substr(kPing.size()));
    ShowPong(out);
    return;
  }
  out += Colour(kColourServerMessage).view();
  out += kServerPrefix;
  out += line;
  out += Colour(kColourNormal).view();
  if (line.substr(0, kError.size()) == kError) {
    out += kCrLf;
    out += HelpText(kHelpServerError).view();
  }
}

// Three digits read as a number; anything else is -1.
static int ReplyNumber(std::string_view s) {
  if (s.size() < 3) return -1;
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

// A line with prefix: `text` is what follows its ':', CR LF included.
static void HandlePrefixedLine(std::string_view text, std::string& out) {
  size_t first = text.find(' ');
  std::string_view prefix = first == std::string_view::npos ? text : text.substr(0, first);
  if (prefix.find('!') != std::string_view::npos) {  // nick!user@host: a user
    HandleUserMessage(text, out);
    return;
  }
  if (first == std::string_view::npos) return;
  std::string_view rest = text.substr(first + 1);
  size_t second = rest.find(' ');
  if (second == std::string_view::npos) return;  // fewer than two spaces: nothing to show
  if (rest.substr(0, second) == std::string_view("PING")) {  // a PING with a server prefix still wants its PONG
    SendPong(rest.substr(second + 1));
    ShowPong(out);
    return;
  }
  FormatNumericReply(ReplyNumber(rest), rest.substr(second + 1), out);
}

const std::string& DispatchReceived(const char* received) {
  Reserve();
  std::string& work = reception.work;
  std::string& out = reception.shown;
  out.clear();
  reception.display.clear();
  reception.result = &reception.display;
  if (received == nullptr || received[0] == 0) return reception.display;
  work.assign(irc.carryOver, strnlen(irc.carryOver, sizeof irc.carryOver));
  irc.carryOver[0] = 0;
  work.append(received);
  // Nobody on IRC may move the caller's cursor, recolour the screen or fake
  // the door's own messages: an ESC is shown as a visible character instead.
  for (char& c : work)
    if (c == '\x1b') c = kVisibleEsc;

  std::string_view data(work);
  while (!data.empty()) {
    // LF ends a line with or without its CR: bouncers and some servers send it alone.
    size_t end = data.find('\n');
    if (end == std::string_view::npos) {  // only complete lines are handled
      CarryOver(data);
      break;
    }
    std::string_view line = data.substr(0, end + 1);
    data.remove_prefix(line.size());
    if (end == 0 || line[end - 1] != '\r') {
      // The handlers show and answer lines as they stand, CR LF included.
      reception.bareLine.assign(line.substr(0, end));
      reception.bareLine += kCrLf;
      line = reception.bareLine;
    }
    if (line.size() == kCrLf.size()) continue;  // an empty line says nothing
    if (line[0] == ':') {
      TrackNicknames(line.substr(1));
      HandlePrefixedLine(line.substr(1), out);
    } else {
      HandlePlainLine(line, out);
    }
  }
  if (DisplayPassesUnchanged(out, doorKit.ansiEnabled)) {
    reception.result = &out;
    return out;
  }
  ConvertIrcDisplay(out, CallerCharset(), doorKit.ansiEnabled, reception.display);
  return reception.display;
}

// Writes the display text in pieces that the kit's 16-bit length can hold.
static void WriteDisplay(std::string& text) {
  for (size_t pos = 0; pos < text.size(); pos += kWritePiece) {
    size_t end = pos + kWritePiece < text.size() ? pos + kWritePiece : text.size();
    if (end == text.size()) {
      doorWritePChar(text.c_str() + pos);
      break;
    }
    char saved = text[end];
    text[end] = 0;
    doorWritePChar(text.data() + pos);
    text[end] = saved;
  }
}

bool ServerClosedDuringPrompt() {
  std::string shown;  // what came meanwhile, shown only if the connection stays
  for (;;) {
    if (!ServerInputBuffered()) {
      int fds[1] = {irc.serverSocket};
      if (!platformWaitReadable(fds, 1, 0)) break;
    }
    std::memset(reception.receive, 0, sizeof reception.receive);
    int got = ServerRecv(reception.receive, kIrcLineMax);
    if (got == 0 || (got < 0 && sockErrno() != kWouldBlock)) return true;
    if (got < 0) break;
    shown += DispatchReceived(reception.receive);
  }
  if (!shown.empty()) WriteDisplay(shown);
  return false;
}

void PollServer() {
  std::memset(reception.receive, 0, sizeof reception.receive);
  StartWatchdog();
  int got = ServerRecv(reception.receive, kIrcLineMax);
  StopWatchdog();
  if (got == 0 && !irc.serverAtEnd && !irc.serverReplied) {
    // Nothing will come from this server: the caller must not wait for it.
    irc.serverAtEnd = true;
    ShowServerNotice(Colour(kColourErrorMessage) + "The server closed the connection before it replied." +
                     Colour(kColourNormal));
    doorWrite(HelpText(kHelpServerError));
    return;
  }
  if (got == 0) irc.serverAtEnd = true;
  if (got <= 0) return;
  DispatchReceived(reception.receive);
  std::string& display = *reception.result;
  if (display.empty()) return;  // a fragment alone shows nothing
  editorHide();
  WriteDisplay(display);
  if (TakeMentionBell()) doorWrite("\a");
  editorShow();
}
