// Every line sent to the IRC server: registration, JOIN/PART/QUIT, PONG, CTCP
// replies, the prefixed-line rule and the nickname filter.
#include "irc/outgoing.h"

#include "doorkit/output.h"
#include "irc/irc_state.h"
#include "irc/send_queue.h"
#include "session/config.h"
#include "util/charset.h"
#include "util/text_helpers.h"
#include "session/irc_session.h"
#include "session/node_registry.h"

static constexpr std::string_view kCrLf = "\r\n";
static constexpr int kMaxSpacesCounted = 20;  // spaces looked at by BuildPrefixedLine
static constexpr int kBodyMax = kOutLineMax - 2;  // room before the closing CR LF

// The text cut so that CR LF still ends the line, then CR LF. The cut never
// falls inside a UTF-8 character.
static ShortString FinishLine(const ShortString& body) {
  size_t keep = body.view().size() < static_cast<size_t>(kBodyMax) ? body.view().size() : kBodyMax;
  if (keep < body.view().size()) {
    size_t start = keep;  // back to the first byte of the character the cut is in
    while (start > 0 && keep - start < 3 && (static_cast<uint8_t>(body[static_cast<int>(start)]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    DecodeIrcChar(body.view(), pos);
    if (pos > keep) keep = start;
  }
  ShortString line(body.view().substr(0, keep));
  line += kCrLf;
  return line;
}

// ":" nickname " ", the sender prefix of the second family of lines.
static ShortString SenderPrefix() {
  ShortString p(":");
  p += session.irc.nickname.view();
  p += ' ';
  return p;
}

// Socket failures show on the receive side; a full queue is told to the caller.
static void Queue(const ShortString& line, SendLane lane) {
  if (QueueLine(line, lane) || lane == kLaneCtcp) return;  // a reply beyond the lane is given up
  ShortString m = Colour(kColourErrorMessage);
  m += kDoorPrefix;
  m += "Too much waiting to be sent; this line was not sent: ";
  m += LeftText(line.view().substr(0, line.len >= 2 ? line.len - 2 : 0), 60);
  m += Colour(kColourNormal);
  doorWriteLn(m);
}

void SendLine(const ShortString& line) { Queue(line, kLaneCaller); }

void SendNick(const ShortString& nick) {
  irc.previousNickname = nick.view();
  session.irc.nickname = nick.view();
  WriteNodeInfo();
  ShortString body("NICK :");
  body += nick;  // the whole argument, though only 10 characters are kept
  SendLine(FinishLine(body));
}

void SendUser() {
  const IrcSession& s = session.irc;
  ShortString body("USER ");
  body += s.username.view();
  body += ' ';
  body += s.hostname.view();
  body += ' ';
  body += s.server.view();
  body += " :";
  body += s.realname.view();
  SendLine(FinishLine(body));
}

void SendJoin(const ShortString& channelName) {
  ShortString text("JOIN ");
  if (channelName.empty() || (channelName[0] != '#' && channelName[0] != '@')) text += '#';
  text += channelName;
  SendLine(BuildPrefixedLine(text, 2));
}

void SendPart() {
  if (session.irc.channel.empty()) return;
  ShortString body("PART ");
  body += session.irc.channel.view();
  SendLine(FinishLine(body));
}

void SendQuit(const ShortString& reason) {
  DeleteNodeInfo();
  ShortString body("QUIT :");
  body += reason.empty() ? std::string_view("Leaving") : reason.view();
  int dropped = QuitThroughQueue(FinishLine(body));
  if (dropped == 0) return;
  ShortString m = Colour(kColourDoorMessage);
  m += kDoorPrefix;
  m += IntToText(dropped);
  m += dropped == 1 ? " line" : " lines";
  m += " typed before /QUIT not sent to the server.";
  m += Colour(kColourNormal);
  doorWriteLn(m);
}

void SendPong(std::string_view pingArgument) {
  while (!pingArgument.empty() && (pingArgument.back() == '\r' || pingArgument.back() == '\n'))
    pingArgument.remove_suffix(1);
  ShortString body("PONG ");
  body += pingArgument;
  Queue(FinishLine(body), kLaneAtOnce);
}

void SendCtcpReply(const ShortString& target, const ShortString& command, const ShortString& text) {
  ShortString line = SenderPrefix();
  line += "NOTICE ";
  line += target;
  line += " :\x01";
  line += command;
  line += ' ';
  // A long text (a PING argument) is shortened so the closing byte 1 and CR LF stay.
  size_t room = line.len + 3 <= kOutLineMax ? kOutLineMax - 3 - line.len : 0;
  line += LeftText(text.view(), room);
  line = ShortString(LeftText(line.view(), kOutLineMax - 3));
  line += '\x01';
  line += kCrLf;
  Queue(line, kLaneCtcp);
}

ShortString BuildPrefixedLine(const ShortString& text, int n) {
  int spaces = 0;
  int insertAt = -1;  // index after the n-th space
  for (int i = 0; i < text.len && spaces < kMaxSpacesCounted; ++i) {
    if (text[i] != ' ') continue;
    ++spaces;
    if (spaces == n) insertAt = i + 1;
  }
  ShortString body = SenderPrefix();
  if (n >= 1 && insertAt >= 0) {
    body += text.view().substr(0, insertAt);
    body += ':';
    body += text.view().substr(insertAt);
  } else {
    body += text;
  }
  return FinishLine(body);
}

ShortString ExpandCurrentChannel(const ShortString& text) {
  std::string_view t = text.view();
  size_t star = t.find('*');
  size_t hash = t.find('#');
  if (star == std::string_view::npos || (hash != std::string_view::npos && hash < star)) return text;
  ShortString out(t.substr(0, star));
  out += session.irc.channel.view();
  out += t.substr(star + 1);
  return out;
}

static bool NicknameChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 0x41 && u <= 0x7A) || c == '{' || c == '}' || c == '-' || (c >= '0' && c <= '9');
}

ShortString FilterNickname(std::string_view text) {
  ShortString out;
  for (char c : text)
    if (NicknameChar(c)) out += c;
  return out;
}
