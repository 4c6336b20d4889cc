// Mentions of the caller's nickname: highlight and bell.
#include "irc/mentions.h"

#include "irc/nick_list.h"
#include "session/irc_session.h"
#include "util/clock.h"

MentionState mentions;

void MentionsReset() { mentions = MentionState{}; }

// Characters that may stand in a nickname: a mention is bounded by others.
static bool NickChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("[]\\`_^{|}-").find(c) != std::string_view::npos;
}

// A match counts only where the characters on both sides are not nickname characters, compared in
// IRC case: with nick bob, in "bobby, Bob!" the first bob is skipped for the b after it, and Bob
// at index 7 is highlighted.
bool AppendWithMentions(std::string_view text, ColourSlot base, std::string& out) {
  std::string_view nick = session.irc.nickname.view();
  bool found = false;
  size_t from = 0;
  if (!nick.empty()) {
    for (size_t i = 0; i + nick.size() <= text.size(); ++i) {
      if ((i > 0 && NickChar(text[i - 1])) || !IrcEqual(text.substr(i, nick.size()), nick)) continue;
      size_t end = i + nick.size();
      if (end < text.size() && NickChar(text[end])) continue;
      out += text.substr(from, i - from);
      out += Colour(kColourHighlight).view();
      out += text.substr(i, nick.size());
      out += Colour(base).view();
      from = end;
      // Resume right after the match, so matches never overlap.
      i = end - 1;
      found = true;
    }
  }
  out += text.substr(from);
  if (found && config.mentionBell) mentions.bellDue = true;
  return found;
}

bool TakeMentionBell() {
  if (!mentions.bellDue) return false;
  // The due flag is cleared even when the bell is held back, so a suppressed mention never rings
  // later.
  mentions.bellDue = false;
  int32_t now = ClockSeconds();
  // A clock reading earlier than the last ring lets the bell ring again.
  if (mentions.rang && now - mentions.lastBellSeconds < kMentionBellSeconds && now >= mentions.lastBellSeconds)
    return false;
  mentions.rang = true;
  mentions.lastBellSeconds = now;
  return true;
}
