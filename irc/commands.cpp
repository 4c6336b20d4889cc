// The command interpreter: channel chat, slash-commands, messages and prompts.
#include "irc/commands.h"

#include <cstring>
#include <string>

#include "doorkit/door_data.h"
#include "doorkit/input.h"
#include "doorkit/output.h"
#include "irc/connection.h"
#include "irc/help.h"
#include "irc/irc_state.h"
#include "irc/outgoing.h"
#include "platform/sockets.h"
#include "session/config.h"
#include "session/irc_session.h"
#include "session/node_registry.h"
#include "util/clock.h"
#include "util/server_address.h"
#include "util/text_helpers.h"

namespace {

// A typed command word is cut to this many characters before lookup, so "/CLIENTINFOX" is cut to
// "CLIENTINFO" and still matches.
constexpr int kCommandWordMax = 10;
// Both the nickname prompt and the stored nickname are held to this many characters.
constexpr int kNicknameMax = 10;
constexpr int kServerNameMax = 64;
constexpr int kPortEntryMax = 6;  // "+65535"
constexpr int kLineTextMax = kShortStringMax - 2;  // room before the CR LF
// Wraps the keyword and text of a CTCP request inside PRIVMSG text, as in <1>ACTION waves<1>.
constexpr char kCtcpMarker = '\x01';

// Message 3 is two lines, both behind the door prefix.
const char* const kMessages[] = {
    "",
    "You aren't on a channel. You must /JOIN a channel first.",
    "Sorry, you aren't allowed to change servers.",
    ("There is no reply from the server received yet. Please wait some more\r\n"
     "=> time for reply, or use /SERVER command to connect to another server."),
    "Bad command or command not supported.",
    "",
    ("The server closed the connection before it replied.\r\n"
     "=> Use /SERVER command to connect to another server, or /QUIT."),
};

// The arguments as typed, and the line being rewritten.
using CommandHandler = void (*)(ShortString& line, std::string_view args);

ShortString Channel() { return session.irc.channel.str(); }

// The first word of `args` (up to the first space) and what follows that space.
void SplitFirstWord(std::string_view args, std::string_view& word, std::string_view& rest) {
  // With no space, `word` is all of `args` and `rest` is empty. Only the first space splits, so "a
  // b" leaves " b" as the rest, leading space kept.
  size_t sp = args.find(' ');
  word = args.substr(0, sp);
  rest = sp == std::string_view::npos ? std::string_view() : args.substr(sp + 1);
}

ShortString Joined(std::string_view a, std::string_view b) {
  ShortString s(a);
  s += b;
  return s;
}

// The typed arguments become the QUIT reason. The line is emptied because the request has already
// been sent.
void CmdQuit(ShortString& line, std::string_view args) {
  SendQuit(ShortString(args));
  irc.quitRequested = true;
  line.clear();
}

void ShowRefusal(const ShortString& text) {
  ShortString m = Colour(kColourDoorMessage);
  m += kDoorPrefix;
  m += text;
  m += Colour(kColourNormal);
  doorWriteLn(m);
}

// Whether /SERVER may take the caller to this server; when not, one line says
// why. A checked address is pinned for the connect, so the name is not looked
// up again and cannot turn into another address in between.
bool ServerChangeAllowed(const ShortString& host, uint16_t port, bool tls) {
  // The pin is cleared first, so a pin from an earlier check never carries over to a server let
  // through by the start-server or allow-list routes; only the address check further down sets it
  // again.
  pinnedAddress = PinnedAddress{};
  // The server, port and TLS choice the session started with are always allowed. The host is
  // compared ignoring case.
  if (EqualsIgnoreCase(host.view(), session.startServer.view()) && port == session.startPort &&
      tls == session.startTls)
    return true;
  // When an allow list is configured it alone decides: listed servers are neither resolved nor
  // pinned.
  if (config.allowedServersSet) {
    if (ServerListed(config.allowedServers.view(), host.view(), port, tls)) return true;
    ShowRefusal(ShortString("Sorry, ") + host + " [" + PortText(port, tls) +
                "] is not one of the servers this BBS allows.");
    return false;
  }
  uint8_t address[4];
  if (IsDottedAddress(host)) {
    ParseDottedAddress(host, address);
  } else {
    std::string name = host.str();
    if (!sockResolve(name.c_str(), address)) return true;  // the connect reports the unknown name
  }
  // A resolved or dotted address that is internal is refused with its numeric form shown, so the
  // caller sees what the name led to.
  if (IsInternalAddress(address, 4)) {
    ShowRefusal(ShortString("Sorry, ") + host + " (" + FormatDottedAddress(address) +
                ") is inside the BBS's own network; /SERVER may not go there.");
    return false;
  }
  pinnedAddress.set = true;
  std::memcpy(pinnedAddress.address, address, 4);
  return true;
}

void CmdServer(ShortString& line, std::string_view args) {
  line.clear();
  if (!config.allowServerChange) {
    ShowCommandMessage(2, false);
    return;
  }
  IrcSession& id = session.irc;
  // The current server, port and TLS flag are saved so that a refusal puts everything back.
  FixedString<64> wasServer = id.server;
  uint16_t wasPort = id.port;
  bool wasTls = session.serverTls;
  // With no arguments the caller is prompted; that prompt also starts from the default server
  // rather than the current one.
  if (args.empty()) {
    doorWrite("\r\n\r\n");
    PromptServerAndPort();
  } else {
    std::string_view host, portText;
    SplitFirstWord(args, host, portText);
    id.server = host;
    session.serverTls = false;
    // One word means the default port without TLS. A port word that ParsePortText refuses falls
    // back to TextToInt cut to 16 bits, so 70000 becomes 4464.
    if (args.find(' ') == std::string_view::npos) {
      id.port = kDefaultIrcPort;
    } else if (!ParsePortText(portText, id.port, session.serverTls)) {
      id.port = static_cast<uint16_t>(TextToInt(portText) & 0xFFFF);
    }
  }
  if (!ServerChangeAllowed(id.server.str(), id.port, session.serverTls)) {
    // The caller stays where they were.
    id.server = wasServer;
    id.port = wasPort;
    session.serverTls = wasTls;
    return;
  }
  // The blank lines go out only once the change is approved, so a refusal line is not preceded by
  // them; the prompt path has already written its own.
  if (!args.empty()) doorWrite("\r\n\r\n");
  // The order matters: QUIT first, then wait for the server to close, then close our side, then
  // connect with the new settings.
  SendQuit("changing servers");
  AwaitServerClose();
  CloseServerConnection();
  ConnectAndRegister(false, true);
  doorWriteLn("");
}

// With arguments the server's HELP answers. Without them the local menu is shown and nothing is
// sent.
void CmdHelp(ShortString& line, std::string_view args) {
  if (!args.empty()) {
    line = BuildPrefixedLine(Joined("HELP ", args), 2);
    return;
  }
  line.clear();
  doorWriteLn("");
  doorWrite(HelpText(kHelpMenu));
}

void CmdJoin(ShortString& line, std::string_view args) {
  // SendPart runs before the JOIN line is built.
  SendPart();
  line = BuildPrefixedLine(Joined("JOIN ", args), 2);
}

void CmdPart(ShortString& line, std::string_view args) {
  // A star in the arguments stands for the current channel. With 2, the parameter after the second
  // space gets the colon: "PART #c bye" becomes "PART #c :bye".
  line = BuildPrefixedLine(Joined("PART ", ExpandCurrentChannel(ShortString(args)).view()), 2);
}

void CmdMe(ShortString& line, std::string_view args) {
  // The action is echoed locally as "* nick text", then sent as a CTCP ACTION to the current
  // channel. The table guarantees a channel here.
  doorEraseLine();
  ShortString echo = Colour(kColourUserAction);
  echo += "* ";
  echo += session.irc.nickname.view();
  echo += " ";
  doorWrite(echo);
  doorWrite(ShortString(args));
  ShortString end = Colour(kColourNormal);
  end += "\r\n";
  doorWrite(end);

  ShortString text = "PRIVMSG ";
  text += Channel();
  text += " ";
  text += kCtcpMarker;
  text += "ACTION ";
  text += args;
  text += kCtcpMarker;
  line = BuildPrefixedLine(text, 2);
}

// Colon before the third word, so "WHOIS a b" is sent as "WHOIS a :b".
void Query(ShortString& line, const char* command, std::string_view args) {
  ShortString text = command;
  text += " ";
  text += args;
  line = BuildPrefixedLine(text, 2);
}

void CmdWho(ShortString& line, std::string_view args) { Query(line, "WHO", args); }
void CmdWhois(ShortString& line, std::string_view args) { Query(line, "WHOIS", args); }
void CmdWhowas(ShortString& line, std::string_view args) { Query(line, "WHOWAS", args); }
void CmdNames(ShortString& line, std::string_view args) { Query(line, "NAMES", args); }
void CmdList(ShortString& line, std::string_view args) { Query(line, "LIST", args); }

void CmdNick(ShortString& line, std::string_view args) {
  // Spaces become underscores before FilterNickname runs. If nothing survives the filter, no NICK
  // is sent and the old nickname stays.
  ShortString filtered = FilterNickname(ReplaceChar(args, ' ', '_').view());
  line.clear();
  // An empty nickname would be refused by the server while every later
  // prefixed line lost its sender: keep the one in force.
  if (filtered.empty()) return;
  // The old nickname is kept before the change, and the node information is rewritten only after
  // the new one is stored.
  irc.previousNickname = session.irc.nickname.view();
  session.irc.nickname = LeftText(filtered.view(), kNicknameMax);
  WriteNodeInfo();
  line = "NICK :";
  // Built by hand rather than with BuildPrefixedLine; the text is cut so that "NICK :", the name
  // and CR LF fit in one short string.
  line.append(LeftText(filtered.view(), kLineTextMax - line.size()));
  line += "\r\n";
}

void CmdAway(ShortString& line, std::string_view args) {
  // Bare AWAY, with no colon, clears away status; text is sent as "AWAY :text".
  if (args.empty()) {
    line = BuildPrefixedLine("AWAY", 0);
  } else {
    line = BuildPrefixedLine(Joined("AWAY ", args), 1);
  }
}

void CmdMsg(ShortString& line, std::string_view args) {
  doorEraseLine();
  std::string_view target, text;
  SplitFirstWord(args, target, text);
  // The local echo "> *target* text" appears only when there is message text after the target. The
  // line is built and sent either way.
  if (args.find(' ') != std::string_view::npos) {
    ShortString echo = Colour(kColourHighlight);
    echo += "> ";
    echo += Colour(kColourUserNick);
    echo += "*";
    echo += target;
    echo += "* ";
    echo += Colour(kColourNormal);
    doorWrite(echo);
    doorWrite(TrimLeft(text));
    doorWrite("\r\n");
  }
  line = BuildPrefixedLine(Joined("PRIVMSG ", args), 2);
}

void CmdVersion(ShortString& line, std::string_view args) { line = BuildPrefixedLine(Joined("VERSION ", args), 0); }

void CmdTimeLeft(ShortString& line, std::string_view) {
  // Code 5 is the time-left message, built when it is shown.
  line.clear();
  ShowCommandMessage(5, false);
}

void CmdWhoElse(ShortString& line, std::string_view) {
  line.clear();
  ListOtherUsers();
}

// MODE, KICK, INVITE and TOPIC: the command, the arguments with a star for
// the current channel, the colon before the n-th space's parameter.
void ChannelCommand(ShortString& line, const char* command, std::string_view args, int n) {
  ShortString text = command;
  text += " ";
  text += ExpandCurrentChannel(ShortString(args));
  line = BuildPrefixedLine(text, n);
}

void CmdMode(ShortString& line, std::string_view args) { ChannelCommand(line, "MODE", args, 0); }
// KICK puts the colon before the fourth word, the reason: "KICK * bob spam" becomes "KICK #c bob
// :spam".
void CmdKick(ShortString& line, std::string_view args) { ChannelCommand(line, "KICK", args, 3); }
void CmdInvite(ShortString& line, std::string_view args) { ChannelCommand(line, "INVITE", args, 0); }
void CmdTopic(ShortString& line, std::string_view args) { ChannelCommand(line, "TOPIC", args, 2); }

// A CTCP request: PRIVMSG target :<1>KEYWORD[ text]<1>.
void CtcpRequest(ShortString& line, std::string_view target, std::string_view keyword, std::string_view text) {
  // The keyword is upper-cased and the text is optional, so "/CTCP bob version" gives "PRIVMSG bob
  // :<1>VERSION<1>".
  ShortString body = "PRIVMSG ";
  body += target;
  body += " ";
  body += kCtcpMarker;
  body += UpperCaseText(keyword);
  if (!text.empty()) {
    body += " ";
    body += text;
  }
  body += kCtcpMarker;
  line = BuildPrefixedLine(body, 2);
}

void CmdCtcp(ShortString& line, std::string_view args) {
  // The leading spaces are trimmed. The first word is the target, the second the keyword, and
  // everything after it is the request text.
  ShortString trimmed = TrimLeft(args);
  std::string_view target, rest, keyword, text;
  SplitFirstWord(trimmed.view(), target, rest);
  SplitFirstWord(rest, keyword, text);
  CtcpRequest(line, target, keyword, text);
}

std::string_view FirstWord(const ShortString& trimmed) {
  std::string_view word, rest;
  SplitFirstWord(trimmed.view(), word, rest);
  return word;
}

void CmdPing(ShortString& line, std::string_view args) {
  ShortString trimmed = TrimLeft(args);
  // The request text is the clock's current seconds in decimal.
  CtcpRequest(line, FirstWord(trimmed), "PING", IntToText(ClockSeconds()).view());
}

void CmdClientInfo(ShortString& line, std::string_view args) {
  ShortString trimmed = TrimLeft(args);
  CtcpRequest(line, FirstWord(trimmed), "CLIENTINFO", "");
}

void CmdUserInfo(ShortString& line, std::string_view args) {
  ShortString trimmed = TrimLeft(args);
  CtcpRequest(line, FirstWord(trimmed), "USERINFO", "");
}

struct CommandEntry {
  const char* word;
  // needsServer holds a command back until the server has replied; needsChannel holds it back
  // until a channel has been joined. Only the quit words and SERVER need neither.
  bool needsServer;
  bool needsChannel;
  CommandHandler handler;
};

// Tested top to bottom; a word matches only in full.
const CommandEntry kCommands[] = {
    {"Q", false, false, CmdQuit},          {"QUIT", false, false, CmdQuit},
    {"BYE", false, false, CmdQuit},        {"SERVER", false, false, CmdServer},
    {"H", true, false, CmdHelp},           {"?", true, false, CmdHelp},
    {"HELP", true, false, CmdHelp},        {"J", true, false, CmdJoin},
    {"JOIN", true, false, CmdJoin},        {"L", true, true, CmdPart},
    {"LEAVE", true, true, CmdPart},        {"PART", true, true, CmdPart},
    {"ME", true, true, CmdMe},             {"W", true, false, CmdWho},
    {"WHO", true, false, CmdWho},          {"WHOIS", true, false, CmdWhois},
    {"WHOWAS", true, false, CmdWhowas},    {"NAMES", true, false, CmdNames},
    {"LIST", true, false, CmdList},        {"N", true, false, CmdNick},
    {"NICK", true, false, CmdNick},        {"A", true, false, CmdAway},
    {"AWAY", true, false, CmdAway},        {"M", true, false, CmdMsg},
    {"MSG", true, false, CmdMsg},          {"V", true, false, CmdVersion},
    {"VERSION", true, false, CmdVersion},  {"TIMELEFT", true, false, CmdTimeLeft},
    {"WHOELSE", true, false, CmdWhoElse},  {"MODE", true, false, CmdMode},
    {"K", true, false, CmdKick},           {"KICK", true, false, CmdKick},
    {"I", true, false, CmdInvite},         {"INVITE", true, false, CmdInvite},
    {"T", true, false, CmdTopic},          {"TOPIC", true, false, CmdTopic},
    {"CTCP", true, false, CmdCtcp},        {"PING", true, false, CmdPing},
    {"CLIENTINFO", true, false, CmdClientInfo}, {"USERINFO", true, false, CmdUserInfo},
};

// Exact, case-sensitive comparison with the upper-cased word; the first entry that matches wins.
const CommandEntry* FindCommand(std::string_view word) {
  for (const CommandEntry& e : kCommands) {
    if (word == std::string_view(e.word)) return &e;
  }
  return nullptr;
}

// The echo uses the copy of the typed line, and the leading CR returns to the start of the row so
// the echo overwrites what was typed.
void PlainText(ShortString& line) {
  ShortString lead = "\r";
  lead += Colour(kColourHighlight);
  lead += "> ";
  lead += Colour(kColourNormal);
  doorWrite(lead);
  doorWrite(irc.typedLineCopy);
  doorWrite("\r\n");
  if (session.irc.channel.empty()) {
    line.clear();
    ShowCommandMessage(1, false);
    return;
  }
  ShortString text = "PRIVMSG ";
  text += Channel();
  text += " ";
  text += line;
  line = BuildPrefixedLine(text, 2);
}

ShortString TimeLeftMessage() {
  // Under a minute the seconds are shown in the error colour. Otherwise whole minutes are shown,
  // rounded down, so 150 seconds reads "2 minutes".
  if (doorKit.LocalMode) return "Your session time is not limited.";
  int32_t s = doorKit.doorTimeLeft;
  ShortString m = "You have ";
  if (s < 60) {
    m += Colour(kColourErrorMessage);
    m += IntToText(s);
    m += Colour(kColourDoorMessage);
    m += " second";
    m += PluralSuffix(s);
  } else {
    int32_t minutes = s / 60;
    m += Colour(kColourHighlight);
    m += IntToText(minutes);
    m += Colour(kColourDoorMessage);
    m += " minute";
    m += PluralSuffix(minutes);
  }
  m += " left for this IRC session.";
  return m;
}

// Writes the door-coloured prompt: "=> ", the label, "[", the default in its colour, "]: ".
void WritePrompt(const char* label, ColourSlot defaultColour, std::string_view defaultText) {
  ShortString p = Colour(kColourDoorMessage);
  p += kDoorPrefix;
  p += label;
  p += " [";
  p += Colour(defaultColour);
  p += defaultText;
  p += Colour(kColourDoorMessage);
  p += "]: ";
  p += Colour(kColourDoorMessage);
  doorWrite(p);
}

}  // namespace

void InterpretUserLine(ShortString& line) {
  // The flag is cleared on every line; ShowCommandMessage sets it again.
  irc.lineHandled = false;
  // An empty line, or one not starting with '/', is chat for the current channel.
  if (line.empty() || line[0] != '/') {
    PlainText(line);
    return;
  }
  std::string_view typed = line.view();
  size_t sp = typed.find(' ');
  // The word runs from just after the slash up to the first space, so "/join #a b" gives "join"
  // and the arguments "#a b". A lone "/" gives an empty word, which matches no entry.
  std::string_view word = typed.substr(1, sp == std::string_view::npos ? std::string_view::npos : sp - 1);
  ShortString command = UpperCaseText(LeftText(word, kCommandWordMax));
  ShortString args(sp == std::string_view::npos ? std::string_view() : typed.substr(sp + 1));
  // From here on `line` holds only the arguments; each handler rebuilds it or empties it.
  line = args;

  const CommandEntry* entry = FindCommand(command.view());
  // An unknown word counts as needing the server, so before the first reply it gets the wait
  // message (3) or the closed message (6) rather than message 4.
  bool needsServer = entry ? entry->needsServer : true;
  if (needsServer && !irc.serverReplied) {
    line.clear();
    // A connection that is gone will never reply: say so rather than ask for patience.
    ShowCommandMessage(irc.serverAtEnd || irc.serverSocket < 0 ? 6 : 3, false);
    return;
  }
  if (!entry) {
    line.clear();
    ShowCommandMessage(4, true);
    return;
  }
  if (entry->needsChannel && session.irc.channel.empty()) {
    line.clear();
    ShowCommandMessage(1, false);
    return;
  }
  // The view comes from the separate `args` copy, so a handler that rewrites `line` does not
  // change the text it is still reading.
  entry->handler(line, args.view());
}

void ShowCommandMessage(int code, bool echoTyped) {
  if (echoTyped) {
    doorWrite(irc.typedLineCopy);
    doorWrite("\r\n");
  }
  ShortString m = Colour(kColourDoorMessage);
  m += kDoorPrefix;
  // Code 5 is built from the time left, and codes 1 to 4 and 6 come from the table. Any other code
  // yields the prefix alone. Every call marks the line handled.
  if (code == 5) {
    m += TimeLeftMessage();
  } else if ((code >= 1 && code <= 4) || code == 6) {
    m += kMessages[code];
  }
  m += Colour(kColourNormal);
  doorWriteLn(m);
  irc.lineHandled = true;
}

ShortString PromptNickname() {
  IrcSession& id = session.irc;
  // The nickname in force is offered as the default answer.
  WritePrompt("Nickname to use", kColourUserNick, id.nickname.view());
  ShortString answer;
  doorReadLine(answer, id.nickname.str(), kNicknameMax, false);
  doorWriteLn(Colour(kColourNormal));
  ShortString filtered = FilterNickname(ReplaceChar(answer.view(), ' ', '_').view());
  // Nothing usable typed (or the call is ending): the offered nickname stands.
  if (!filtered.empty()) id.nickname = LeftText(filtered.view(), kNicknameMax);
  return id.nickname.str();
}

void PromptServerAndPort() {
  IrcSession& id = session.irc;
  // The prompt always offers the default server, not the current one, while the port prompt offers
  // the current port and TLS choice.
  id.server = kDefaultIrcServer;
  WritePrompt("IRC Server to use", kColourHighlight, id.server.view());
  ShortString answer;
  doorReadLine(answer, id.server.str(), kServerNameMax, false);
  id.server = LeftText(answer.view(), kServerNameMax);

  ShortString portText = PortText(id.port, session.serverTls);
  WritePrompt("IRC Port to use", kColourHighlight, portText.view());
  doorReadLine(answer, portText, kPortEntryMax, false);
  bool tls = false;
  uint16_t port = 0;
  // A port that ParsePortText accepts brings its own TLS setting.
  if (ParsePortText(answer.view(), port, tls)) {
    id.port = port;
    session.serverTls = tls;
  } else if (TextToInt(answer.view()) < 0) {  // not a number: as ever, 65535
    id.port = static_cast<uint16_t>(TextToInt(answer.view()) & 0xFFFF);
    session.serverTls = false;
  }  // a number beyond the ports: the port stays as it was
  doorWriteLn(Colour(kColourNormal));
}
