// Tab completion of nicknames from the current channel's list.
#include "irc/nick_completion.h"

#include "doorkit/line_editor.h"
#include "doorkit/output.h"
#include "irc/nick_list.h"
#include "session/irc_session.h"

NickCompletionState nickCompletion;

static constexpr std::string_view kAddressSuffix = ": ";

void NickCompletionReset() { nickCompletion = NickCompletionState{}; }

// a before b in IRC's case-insensitive order.
static bool Before(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    char x = IrcLower(a[i]), y = IrcLower(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

static bool Matches(std::string_view nick, std::string_view typed) {
  return nick.size() >= typed.size() && IrcEqual(nick.substr(0, typed.size()), typed) &&
         !IrcEqual(nick, session.irc.nickname.view());
}

// The first match after `after` in sorted order (the first of all when
// `after` is empty or the last); empty when nothing matches.
static std::string_view NextMatch(std::string_view typed, std::string_view after) {
  std::string_view first, next;
  for (int32_t i = 0; i < nickList.count; ++i) {
    std::string_view n(nickList.nicks[i].text, nickList.nicks[i].len);
    if (!Matches(n, typed)) continue;
    if (first.empty() || Before(n, first)) first = n;
    if (!after.empty() && Before(after, n) && (next.empty() || Before(n, next))) next = n;
  }
  return next.empty() ? first : next;
}

void CompleteNickname() {
  NickCompletionState& c = nickCompletion;
  const LineEditorState& e = lineEditor;
  bool again = c.cursorAfter == e.cursor && c.lineAfter == e.text;
  if (!again) {
    c.wordStart = editorWordStart();
    c.typed = e.text.view().substr(static_cast<size_t>(c.wordStart), static_cast<size_t>(e.cursor - c.wordStart));
    c.chosen.clear();
  }
  std::string_view nick = c.typed.empty() ? std::string_view() : NextMatch(c.typed.view(), c.chosen.view());
  if (nick.empty() || (again && nick == c.chosen.view())) {
    doorWrite("\a");  // nothing (else) to complete
    if (!again) c.cursorAfter = -1;
    return;
  }
  ShortString insert(nick);
  if (c.wordStart == 0) insert += kAddressSuffix;
  if (!editorReplaceBeforeCursor(c.wordStart, insert.view())) return;
  c.chosen = nick;
  c.lineAfter = e.text;
  c.cursorAfter = e.cursor;
}
