// Lines from other users (prefix nick!user@host) turned into coloured
// sentences; keeps the own nickname and current channel in step with the server.
#include "irc/user_message.h"

#include "irc/ctcp.h"
#include "irc/help.h"
#include "irc/irc_state.h"
#include "irc/mentions.h"
#include "session/config.h"
#include "session/irc_session.h"
#include "util/charset.h"
#include "util/text_helpers.h"

static constexpr std::string_view kCrLf = "\r\n";
static constexpr size_t kNickWidth = 10;
static constexpr size_t kAddressWidth = 60 - 4;  // the piece " (" address ") " is at most 60
static constexpr size_t kCommandWidth = 16;
static constexpr size_t kTargetWidth = 60;
static constexpr size_t kChannelWidth = 30;
static constexpr size_t kDisplayMax = kShortStringMax;
static constexpr std::string_view kAction = "\x01" "ACTION";

// One user line split once into its fields.
struct UserLine {
  std::string_view nick;     // before the first '!', cut to 10
  std::string_view address;  // between '!' and the first space
  ShortString command;       // upper case, cut to 16; empty when no space follows it
  std::string_view params;   // after the command's space, CR LF included
  std::string_view p1, p2;   // first and second parameter words
  std::string_view afterP1;  // what follows the first parameter and its space
  std::string_view afterP2;  // what follows the second parameter and its space
};

// A word up to the next space, CR or LF.
static std::string_view Word(std::string_view s) {
  size_t end = s.find_first_of(" \r\n");
  return end == std::string_view::npos ? s : s.substr(0, end);
}

// What follows `word` (a start of `s`) and its space; empty without a space.
static std::string_view After(std::string_view s, std::string_view word) {
  return s.size() > word.size() && s[word.size()] == ' ' ? s.substr(word.size() + 1) : std::string_view();
}

static std::string_view NoColon(std::string_view s) { return !s.empty() && s[0] == ':' ? s.substr(1) : s; }

static std::string_view UpToLineEnd(std::string_view s) {
  size_t end = s.find(kCrLf);
  return end == std::string_view::npos ? s : s.substr(0, end);
}

static std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

static UserLine SplitUserLine(std::string_view line) {
  UserLine u;
  size_t space = line.find(' ');
  std::string_view prefix = space == std::string_view::npos ? line : line.substr(0, space);
  size_t bang = prefix.find('!');
  u.nick = LeftText(prefix.substr(0, bang), kNickWidth);
  if (bang != std::string_view::npos) u.address = LeftText(prefix.substr(bang + 1), kAddressWidth);
  if (space == std::string_view::npos) return u;
  std::string_view rest = line.substr(space + 1);
  size_t cmdEnd = rest.find(' ');
  if (cmdEnd == std::string_view::npos) return u;  // no parameters: no command
  u.command = UpperCaseText(LeftText(rest.substr(0, cmdEnd), kCommandWidth));
  u.params = rest.substr(cmdEnd + 1);
  u.p1 = Word(u.params);
  u.afterP1 = After(u.params, u.p1);
  u.p2 = Word(u.afterP1);
  u.afterP2 = After(u.afterP1, u.p2);
  return u;
}

static bool IsOwnNickname(std::string_view s) { return EqualsIgnoreCase(s, session.irc.nickname.view()); }

static void Put(std::string& out, ColourSlot slot) { out += ColourSequence(slot); }

// A display longer than 255 characters is cut there, keeping its line end and
// colour reset (the last `tailLen` characters) so the next display starts on
// a fresh row in the normal colour.
static void CutDisplay(std::string& out, size_t start, size_t tailLen) {
  if (out.size() - start <= kDisplayMax) return;
  char tail[2 * kShortStringMax];
  size_t n = tailLen < sizeof tail ? tailLen : sizeof tail;
  out.copy(tail, n, out.size() - n);
  size_t keep = start + kDisplayMax - n;
  // Never leave half a colour sequence: received ESC bytes were made visible,
  // so every ESC here opens one of ours.
  size_t esc = out.rfind('\x1b', keep - 1);
  if (esc != std::string::npos && esc >= start && out.find('m', esc) >= keep) keep = esc;
  // Nor half a UTF-8 character: it would show as stray Windows-1252 letters.
  size_t lead = keep;
  while (lead > start && keep - lead < 3 && (static_cast<uint8_t>(out[lead]) & 0xC0) == 0x80) --lead;
  if (lead < keep && static_cast<size_t>(Utf8SequenceLength(static_cast<uint8_t>(out[lead]))) > keep - lead) keep = lead;
  out.resize(keep);
  out.append(tail, n);
}

static size_t NormalLen() { return ColourSequence(kColourNormal).size(); }

// "nick (address) " as the join and part lines show it.
static void PutNickAddress(const UserLine& u, std::string& out) {
  out += u.nick;
  out += " (";
  out += u.address;
  out += ") ";
}

static void ShowPrivate(const UserLine& u, std::string_view text, std::string& out) {
  size_t start = out.size();
  Put(out, kColourServerMessage);
  out += "-> ";
  Put(out, kColourUserNick);
  out += '*';
  out += u.nick;
  out += "* ";
  Put(out, kColourHighlight);
  out += text;
  if (text.size() < 2 || text.substr(text.size() - 2) != kCrLf) out += kCrLf;  // always end the row
  Put(out, kColourNormal);
  CutDisplay(out, start, 2 + NormalLen());
}

static void ShowMessage(const UserLine& u, std::string& out) {
  std::string_view target = LeftText(u.p1, kTargetWidth);
  std::string_view text = NoColon(u.afterP1);
  if (IsOwnNickname(target)) {
    if (u.command == "PRIVMSG" && !text.empty() && text[0] == '\x01') {
      ShortString shown = HandleCtcpQuery(ShortString(u.nick), text);
      ShowPrivate(u, shown.view(), out);
    } else {
      ShowPrivate(u, text, out);
    }
    return;
  }
  size_t action = text.find(kAction);
  if (action != std::string_view::npos) {
    std::string_view rest = text.substr(action + kAction.size());
    size_t close = rest.rfind('\x01');
    Put(out, kColourUserAction);
    out += "* ";
    out += u.nick;
    if (close == std::string_view::npos) {
      AppendWithMentions(rest, kColourUserAction, out);  // its own CR LF ends the row
    } else {
      AppendWithMentions(rest.substr(0, close), kColourUserAction, out);
      out += kCrLf;
    }
    Put(out, kColourNormal);
    return;
  }
  Put(out, kColourUserNick);
  out += '<';
  out += u.nick;
  out += "> ";
  Put(out, kColourNormal);
  AppendWithMentions(text, kColourNormal, out);
  if (text.size() < 2 || text.substr(text.size() - 2) != kCrLf) out += kCrLf;  // always end the row
}

static void ShowUnknown(std::string& out) {
  Put(out, kColourDoorMessage);
  out += kDoorPrefix;
  out += "Unknown command from server.\r\n";
  Put(out, kColourNormal);
}

void HandleUserMessage(std::string_view line, std::string& out) {
  UserLine u = SplitUserLine(line);
  const ShortString& cmd = u.command;
  size_t start = out.size();
  // Rows ending "[normal] CR LF" and rows ending "CR LF [normal]" keep the same
  // tail length when cut.
  size_t tail = 2 + NormalLen();

  if (cmd == "JOIN" || cmd == "PART") {
    std::string_view channel = LeftText(NoColon(u.p1), kChannelWidth);
    bool join = cmd == "JOIN";
    Put(out, kColourServerMessage);
    out += kServerPrefix;
    if (IsOwnNickname(u.nick)) {
      if (join) {
        out += "You are now talking on channel ";
        Put(out, kColourHighlight);
        session.irc.channel = channel;
      } else {
        out += "You have left channel ";
        session.irc.channel = std::string_view();
      }
    } else {
      PutNickAddress(u, out);
      out += join ? "has joined channel " : "has left channel ";
    }
    out += channel;
    Put(out, kColourNormal);
    out += kCrLf;
  } else if (cmd == "TOPIC" || cmd == "MODE") {
    std::string_view channel = LeftText(u.p1, kChannelWidth);
    std::string_view what = TrimEnd(NoColon(u.afterP1));
    Put(out, kColourServerMessage);
    out += kServerPrefix;
    if (cmd == "TOPIC") {
      out += u.nick;
      out += " has changed topic on channel ";
      out += channel;
      out += " to \"";
      out += what;
      out += '"';
    } else {
      out += "Mode change \"";
      out += what;
      out += "\" on channel ";
      out += channel;
      out += " by ";
      out += u.nick;
    }
    Put(out, kColourNormal);
    out += kCrLf;
  } else if (cmd == "KICK") {
    std::string_view channel = LeftText(u.p1, kChannelWidth);
    std::string_view reason = UpToLineEnd(NoColon(u.afterP2));
    Put(out, kColourServerMessage);
    out += kServerPrefix;
    if (IsOwnNickname(u.p2)) {
      out += "You have";
      session.irc.channel = std::string_view();
    } else {
      out += u.p2;
      out += " has";
    }
    out += " been kicked off channel ";
    out += channel;
    out += " by ";
    out += u.nick;
    out += " (";
    out += reason;
    out += ")\r\n";
    Put(out, kColourNormal);
  } else if (cmd == "QUIT") {
    Put(out, kColourServerMessage);
    out += kServerPrefix;
    out += "Signoff: ";
    out += u.nick;
    out += " (";
    out += UpToLineEnd(NoColon(u.params));
    out += ")\r\n";
    Put(out, kColourNormal);
  } else if (cmd == "INVITE" && IsOwnNickname(LeftText(u.p1, kTargetWidth))) {
    Put(out, kColourServerMessage);
    out += kServerPrefix;
    out += u.nick;
    out += " is inviting you to channel ";
    out += LeftText(NoColon(u.p2), kChannelWidth);
    out += kCrLf;
    out += HelpText(kHelpInvitation).view();
    Put(out, kColourNormal);
  } else if (cmd == "NICK") {
    std::string_view newNick = NoColon(u.p1);
    Put(out, kColourServerMessage);
    out += kServerPrefix;
    if (IsOwnNickname(u.nick)) {
      out += "You are now known as ";
      session.irc.nickname = newNick;
    } else {
      out += u.nick;
      out += " is now known as ";
    }
    out += newNick;
    out += kCrLf;
    Put(out, kColourNormal);
  } else if (cmd == "PRIVMSG" || cmd == "NOTICE") {
    ShowMessage(u, out);
    return;  // channel messages are shown whole; private ones are cut there
  } else {
    ShowUnknown(out);
  }
  CutDisplay(out, start, tail);
}
