// Numeric replies and other server lines rewritten into short sentences;
// 375/376/422 open the session for commands, a refused nickname is taken back.
#include "irc/numeric.h"

#include "irc/help.h"
#include "irc/irc_state.h"
#include "session/config.h"
#include "session/irc_session.h"
#include "session/node_registry.h"

static constexpr std::string_view kCrLf = "\r\n";

// The numbers of the replies this file rewrites.
enum Numeric : int {
  kLuserOp = 252, kLuserUnknown = 253, kLuserChannels = 254,
  kAway = 301,
  kWhoisUser = 311, kWhoisServer = 312, kWhoisOperator = 313, kWhowasUser = 314,
  kWhoisIdle = 317, kEndOfWhois = 318, kWhoisChannels = 319,
  kChannelModeIs = 324, kNoTopic = 331, kTopic = 332, kInviting = 341, kVersion = 351,
  kNamReply = 353, kEndOfNames = 366, kEndOfBanList = 368, kEndOfWhowas = 369,
  kInfo = 371, kEndOfInfo = 374, kMotdStart = 375, kEndOfMotd = 376,
  kNoNicknameGiven = 431, kNoMotd = 422, kErroneusNickname = 432, kNicknameInUse = 433,
  kNickCollision = 436, kUnavailResource = 437,
};

// The working text of the reply being formatted; its room is kept between
// lines so that formatting does not allocate.
static std::string work;

static void EraseFirstColon() {
  size_t c = work.find(':');
  if (c != std::string::npos) work.erase(c, 1);
}

// The shared tail of every row: one leading ':' goes, the text is shown.
static void Finish(std::string& out) {
  out.append(work, work.size() && work[0] == ':' ? 1 : 0);
}

// 331/332 and 353: "<lead><before ':' less its last char>: <colour><after ':'>[normal]".
static void AppendSplitAtColon(std::string_view lead, size_t colon, ColourSlot colour, std::string& out) {
  out += lead;
  out.append(work, 0, colon ? colon - 1 : 0);
  out += ": ";
  out += ColourSequence(colour);
  out.append(work, colon + 1);
  out += ColourSequence(kColourNormal);
}

// A refused nickname: the one in force before goes back, and the main loop
// asks the caller for another.
static void TakeBackNickname() {
  session.irc.nickname = irc.previousNickname.view();
  WriteNodeInfo();
  irc.nicknameRejected = true;
}

static bool IsNicknameRefusal(int number) {
  switch (number) {
    case kNoNicknameGiven:
    case kErroneusNickname:
    case kNicknameInUse:
    case kNickCollision:
      return true;
    case kUnavailResource:  // also sent for a channel that cannot be joined now
      return !work.empty() && work[0] != '#' && work[0] != '&' && work[0] != '+' && work[0] != '!';
    default:
      return false;
  }
}

void FormatNumericReply(int number, std::string_view replyText, std::string& out) {
  if (work.capacity() < 2 * kServerBufferSize) work.reserve(2 * kServerBufferSize);
  size_t space = replyText.find(' ');
  std::string_view w = space == std::string_view::npos ? replyText : replyText.substr(space + 1);
  work.assign(LeftText(w, kShortStringMax));
  if (w.size() > kShortStringMax) work.replace(work.size() - 2, 2, kCrLf);  // a cut text still ends the line
  size_t colon = work.find(':');
  bool hasColon = colon != std::string::npos;

  switch (number) {
    case kLuserOp: case kLuserUnknown: case kLuserChannels:
    case kWhoisOperator: case kWhoisIdle: case kEndOfWhois:
    case kEndOfBanList: case kEndOfWhowas: case kInfo: case kEndOfInfo:
      EraseFirstColon();
      break;
    case kWhoisChannels:
      if (hasColon) work.replace(colon, 1, "on channels: ");
      break;
    case kEndOfNames:
      EraseFirstColon();
      work += kCrLf;
      break;
    case kChannelModeIs: {
      size_t sp = work.find(' ');
      if (sp != std::string::npos) work.insert(sp, " is");
      work.insert(0, "Mode on channel ");
      break;
    }
    case kNoTopic:
    case kTopic:
      if (!hasColon) break;
      AppendSplitAtColon("Topic on ", colon, kColourHighlight, out);
      return;
    case kNamReply:
      if (!hasColon || colon == 0) break;
      work.erase(0, 1);  // the channel-type sign
      AppendSplitAtColon("Users on", colon - 1, kColourUserNick, out);
      return;
    case kMotdStart:
      irc.serverReplied = true;
      break;
    case kEndOfMotd:
    case kNoMotd:
      work += kCrLf;
      work += HelpText(kHelpWelcome).view();
      irc.serverReplied = true;
      break;
    case kAway:
      if (hasColon) work.replace(colon, 1, "is away -");
      break;
    case kWhoisUser:
    case kWhowasUser:
      if (!hasColon) break;
      work[colon] = '(';
      work.insert(work.ends_with(kCrLf) ? work.size() - 2 : work.size(), 1, ')');
      break;
    case kWhoisServer: {
      if (!hasColon) break;
      work.replace(colon, 1, "- ");
      size_t sp = work.find(' ');
      work.insert(sp + 1, "on IRC via ");  // a space stands before the "- " at least
      break;
    }
    case kInviting: {
      size_t sp = work.find(' ');
      if (sp != std::string::npos) work.insert(sp, " to channel");
      work.insert(0, "*** Inviting user ");
      break;
    }
    case kVersion: {
      if (!hasColon) break;
      work.erase(colon);
      size_t sp = work.find(' ');
      std::string_view left(work);
      std::string_view before = sp == std::string::npos ? left : left.substr(0, sp);
      std::string_view after = sp == std::string::npos ? std::string_view() : left.substr(sp + 1);
      size_t start = out.size();
      out.append(after);
      out += ":IRC Server version ";
      out.append(before);
      out += kCrLf;
      if (out[start] == ':') out.erase(start, 1);  // as Finish does
      return;
    }
    default:
      if (IsNicknameRefusal(number)) {
        work += kCrLf;
        TakeBackNickname();
      }
      break;
  }
  Finish(out);
}
