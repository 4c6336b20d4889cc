// CTCP queries from other users: replies sent as NOTICE within a flood budget,
// and the line shown to the caller in place of the query.
#include "irc/ctcp.h"

#include <cstring>

#include "doorkit/door_data.h"
#include "irc/irc_state.h"
#include "irc/outgoing.h"
#include "session/irc_session.h"
#include "util/clock.h"
#include "util/text_helpers.h"

static constexpr int kKeywordMax = 20;
static constexpr char kCtcpMarker = '\x01';
static constexpr const char* kVersionText = "PALAVER/2 v1.43 - BBS IRC client-door for OS/2";
static constexpr int kMaxRepliesPerQuery = 4;  // USERINFO

struct CtcpReply {
  const char* keyword;
  ShortString text;
};

// True when `count` more reply lines fit the budget now; they are then counted.
// Someone flooding queries must not make the door flood the server (and get
// the caller's connection killed), so replies beyond the budget are dropped.
static bool TakeReplyBudget(int count) {
  int32_t now = ClockSeconds();
  int recent = 0;
  for (int i = 0; i < irc.ctcpReplyFilled; ++i) {
    int32_t age = now - irc.ctcpReplyTimes[i];
    if (age >= 0 && age < kCtcpBudgetSeconds) ++recent;
  }
  if (recent + count > kCtcpReplyBudget) return false;
  for (int k = 0; k < count; ++k) {
    irc.ctcpReplyTimes[irc.ctcpReplyNext] = now;
    irc.ctcpReplyNext = static_cast<uint8_t>((irc.ctcpReplyNext + 1) % kCtcpReplyBudget);
    if (irc.ctcpReplyFilled < kCtcpReplyBudget) ++irc.ctcpReplyFilled;
  }
  return true;
}

static std::string_view TcpHostName() {
  return std::string_view(session.tcpHostName, strnlen(session.tcpHostName, sizeof session.tcpHostName));
}

// Fills `replies` for a keyword; returns how many there are.
static int RepliesFor(const ShortString& keyword, const ShortString& argument, CtcpReply* replies) {
  const IrcSession& s = session.irc;
  ShortString nick(s.nickname.view());
  if (keyword == "CLIENTINFO") {
    replies[0] = {"CLIENTINFO", "CLIENTINFO PING TIMELEFT USERINFO VERSION"};
    return 1;
  }
  if (keyword == "PING") {
    replies[0] = {"PONG", argument};
    return 1;
  }
  if (keyword == "TIMELEFT") {
    if (doorKit.LocalMode) {
      replies[0] = {"TIMELEFT", "User's IRC time is not limited."};
    } else {
      replies[0] = {"TIMELEFT", ShortString("User has ") + IntToText(doorKit.doorTimeLeft / 60) +
                                    " min. left for the IRC session."};
    }
    return 1;
  }
  if (keyword == "USERINFO") {
    int n = 0;
    replies[n++] = {"USERINFO", nick + " " + s.username.view() + "@" + s.hostname.view() + " * (" +
                                    s.realname.view() + ")"};
    replies[n++] = {"USERINFO", nick + " on IRC via " + s.server.view()};
    if (!doorKit.LocalMode) {
      replies[n++] = {"USERINFO", nick + " on BBS at " + TcpHostName() + " known as " +
                                      doorKit.data.UserName.view() + " from " + doorKit.data.UserCity.view()};
    }
    replies[n++] = {"USERINFO", nick + " using " + kVersionText};
    return n;
  }
  if (keyword == "VERSION") {
    replies[0] = {"VERSION", kVersionText};
    return 1;
  }
  replies[0] = {"ERRMSG", keyword + " Unknown command"};
  return 1;
}

ShortString HandleCtcpQuery(const ShortString& sender, std::string_view query) {
  std::string_view q = LeftText(query, kShortStringMax);
  // The keyword runs from after the opening byte 1 to the next byte 1 or
  // space, never taking the query's last character.
  ShortString keyword;
  size_t i = 1;
  while (i + 1 < q.size() && q[i] != kCtcpMarker && q[i] != ' ') {
    if (keyword.len < kKeywordMax) keyword += UpperCaseChar(q[i]);
    ++i;
  }
  ShortString argument;
  if (i < q.size()) {
    std::string_view rest = q.substr(i + 1);
    size_t close = rest.find(kCtcpMarker);
    if (close != std::string_view::npos) argument = rest.substr(0, close);
  }

  CtcpReply replies[kMaxRepliesPerQuery];
  int count = RepliesFor(keyword, argument, replies);
  if (TakeReplyBudget(count)) {
    for (int k = 0; k < count; ++k) SendCtcpReply(sender, ShortString(replies[k].keyword), replies[k].text);
  }

  ShortString shown("CTCP-REQ: ");
  shown += keyword;
  shown += ' ';
  shown += LeftText(argument.view(), kShortStringMax - 2 - shown.len);  // CR LF must still end the line
  shown += "\r\n";
  return shown;
}
