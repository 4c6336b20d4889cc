// The current channel's nicknames, followed from the server's lines.
#include "irc/nick_list.h"

#include "session/irc_session.h"
#include "util/text_helpers.h"

constinit NickListState nickList;

static constexpr std::string_view kNamesReply = "353";
static constexpr std::string_view kModePrefixes = "~&@%+!";  // channel status shown before a name

void NickListReset() {
  nickList.channel.clear();
  nickList.count = 0;
}

char IrcLower(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  switch (c) {
    case '[': return '{';
    case ']': return '}';
    case '\\': return '|';
    case '~': return '^';
    default: return c;
  }
}

bool IrcEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (IrcLower(a[i]) != IrcLower(b[i])) return false;
  return true;
}

static std::string_view View(const FixedString<kNickTextMax>& f) {
  return std::string_view(f.text, f.len);
}

static int32_t Find(std::string_view nick) {
  for (int32_t i = 0; i < nickList.count; ++i)
    if (IrcEqual(View(nickList.nicks[i]), nick)) return i;
  return -1;
}

static void Add(std::string_view nick) {
  while (!nick.empty() && kModePrefixes.find(nick[0]) != std::string_view::npos) nick.remove_prefix(1);
  if (nick.empty() || nick.size() > static_cast<size_t>(kNickTextMax) || nickList.count >= kNickListMax) return;
  if (Find(nick) >= 0) return;
  nickList.nicks[nickList.count++].set(nick);
}

static void Remove(std::string_view nick) {
  int32_t i = Find(nick);
  if (i < 0) return;
  // The last entry fills the hole, so the order is not kept; completion sorts for itself.
  nickList.nicks[i] = nickList.nicks[--nickList.count];
}

static void Rename(std::string_view from, std::string_view to) {
  int32_t i = Find(from);
  if (i < 0) return;
  // A new name that could not be stored drops the entry instead of leaving the old one.
  if (to.empty() || to.size() > static_cast<size_t>(kNickTextMax)) {
    Remove(from);
    return;
  }
  nickList.nicks[i].set(to);
}

// The next word of `s` (up to a blank or the line end), taken off `s`.
static std::string_view NextWord(std::string_view& s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  // With no delimiter the rest is the word; a leftover CR LF yields an empty word, which callers
  // take as the end.
  size_t end = s.find_first_of(" \r\n");
  std::string_view w = s.substr(0, end);
  s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  return w;
}

static std::string_view NoColon(std::string_view s) { return !s.empty() && s[0] == ':' ? s.substr(1) : s; }

static bool IsOwn(std::string_view nick) { return IrcEqual(nick, session.irc.nickname.view()); }

static bool OnOurChannel(std::string_view channel) {
  return !nickList.channel.empty() && IrcEqual(channel, nickList.channel.view());
}

// "353 me = #channel :name @name +name"
static void NamesReply(std::string_view params) {
  std::string_view channel;
  while (!params.empty()) {
    std::string_view w = NextWord(params);
    if (w.empty()) return;
    if (w[0] == ':') {
      // Params is widened again from after the ':' to its original end, since NextWord cut it at
      // the first blank: "me = #chat :alice @bob" gives channel #chat and the names alice and
      // @bob.
      params = std::string_view(w.data() + 1, static_cast<size_t>(params.data() + params.size() - w.data() - 1));
      break;
    }
    channel = w;
  }
  // Names for another channel, or when no channel is joined, are ignored.
  if (!OnOurChannel(channel)) return;
  for (std::string_view name = NextWord(params); !name.empty(); name = NextWord(params)) Add(name);
}

void TrackNicknames(std::string_view line) {
  // Most lines are chat: two finds and a length tell that they change nothing here.
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view prefix = line.substr(0, space);
  line.remove_prefix(space + 1);
  space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view command = line.substr(0, space);
  line.remove_prefix(space + 1);
  // The only three-character command followed is 353; other numerics stop here.
  if (command.size() == kNamesReply.size()) {
    if (command == kNamesReply) NamesReply(line);
    return;
  }
  if (command.size() != 4) return;  // JOIN, PART, KICK, QUIT, NICK
  size_t bang = prefix.find('!');
  // A prefix without '!' names no user, so the line is ignored.
  if (bang == std::string_view::npos) return;
  std::string_view nick = prefix.substr(0, bang);
  std::string_view first = NoColon(NextWord(line));
  if (EqualsIgnoreCase(command, "JOIN")) {
    if (IsOwn(nick)) {
      // The caller's own JOIN starts a fresh list for that channel holding only the caller; 353
      // lines for it then fill the list.
      nickList.channel = first;
      nickList.count = 0;
      Add(nick);
    } else if (OnOurChannel(first)) {
      Add(nick);
    }
  } else if (EqualsIgnoreCase(command, "PART")) {
    if (!OnOurChannel(first)) return;
    // Leaving clears the channel too, so later lines for it change nothing until it is joined
    // again.
    if (IsOwn(nick)) NickListReset();
    else Remove(nick);
  } else if (EqualsIgnoreCase(command, "KICK")) {
    std::string_view victim = NextWord(line);
    if (!OnOurChannel(first)) return;
    if (IsOwn(victim)) NickListReset();
    else Remove(victim);
  } else if (EqualsIgnoreCase(command, "QUIT")) {
    // QUIT names no channel; the list holds only one channel's names, so the nick just goes if
    // present.
    Remove(nick);
  } else if (EqualsIgnoreCase(command, "NICK")) {
    Rename(nick, first);
  }
}
