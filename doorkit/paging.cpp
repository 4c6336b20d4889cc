// Paging and the sectioned-file viewer: the more-prompt, the pause prompt and
// browsing [BEG]title ... [END] sections by the start of their titles.
#include "doorkit/paging.h"

#include <string>

#include "doorkit/com_port.h"
#include "doorkit/door_data.h"
#include "doorkit/input.h"
#include "doorkit/output.h"
#include "doorkit/time_status.h"
#include "platform/files.h"
#include "platform/process.h"
#include "util/charset.h"
#include "util/text_helpers.h"

namespace {

constexpr char kEsc = 27;
constexpr char kCr = 13;
constexpr char kSpace = ' ';
constexpr int kPollMs = 5;
constexpr int32_t kCarrierWaitMs = 1000;
constexpr uint8_t kAnswerMax = 2;
constexpr const char* kMorePrompt = "[-more-]";
constexpr const char* kPausePrompt = "[-Press ENTER or SPACE to continue-]";
constexpr std::string_view kBegin = "[BEG]";
constexpr std::string_view kEnd = "[END]";

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A line of the file (CP437 text) in the caller's set, without its line end.
void writeFileText(std::string_view text) {
  if (CallerCharset() == Charset::kCp437) {
    doorWrite(ShortString(text));
    return;
  }
  // Converted text may outgrow a short string: it goes out whole.
  std::string converted;
  ConvertCp437Text(text, CallerCharset(), converted);
  doorWritePChar(converted.c_str());
}

// One line of the file as a short string: the rest of a longer line is skipped.
bool readLine(TextFile& f, ShortString& line) {
  std::string raw;
  if (!textReadLine(f, raw)) return false;
  line = ShortString(std::string_view(raw));
  return true;
}

void showIndex(TextFile& f) {
  uint8_t counter = 0;
  ShortString line;
  while (readLine(f, line)) {
    if (!startsWith(line.view(), kBegin)) continue;
    ++counter;
    if (!More(counter)) return;
    writeFileText(line.view().substr(kBegin.size()));
    doorWriteLn(ShortString());
    while (readLine(f, line) && !startsWith(line.view(), kEnd)) {
    }
  }
}

void showMatchingSections(TextFile& f, const ShortString& answer) {
  ShortString line;
  while (readLine(f, line)) {
    if (!startsWith(line.view(), kBegin)) continue;
    ShortString title = TrimLeft(line.view().substr(kBegin.size()));
    uint8_t counter = 0;
    if (title.view().substr(0, answer.len) != answer.view()) continue;
    while (readLine(f, line) && !startsWith(line.view(), kEnd)) {
      ++counter;
      if (!More(counter)) break;
      // Line and line end apart: a 255-character line keeps its line end.
      writeFileText(line.view());
      doorWriteLn(ShortString());
    }
    Pause(true);
  }
}

}  // namespace

bool doorVisitMustEnd() {
  return comWaitCarrier(kCarrierWaitMs, doorKit.ActivePort) != 0 || !doorUpdateTime() || doorInputTimedOut();
}

bool More(uint8_t& counter) {
  if (counter != doorKit.doorScrHeight) return true;
  doorWrite(kMorePrompt);
  char key = Pause(false);
  // A visit that must end stops the listing too.
  bool stop = key == 0 || key == kEsc || key == 'Q' || key == 'q';
  doorEraseLine();
  counter = 0;
  return !stop;
}

char Pause(bool showPrompt) {
  if (showPrompt) doorWrite(kPausePrompt);
  char key = 0;
  for (;;) {
    for (;;) {
      platformSleepMs(kPollMs);
      if (doorKeyPressed()) break;
      // Nothing can come from a caller who has gone: no key is read.
      if (doorVisitMustEnd()) return 0;
    }
    key = doorReadKey();
    bool accepted = showPrompt ? (key == kCr || key == kSpace) : key != 0;
    if (accepted) break;
    if (doorVisitMustEnd()) return 0;
  }
  if (showPrompt) doorEraseLine();
  return key;
}

bool ViewSectionedFile(const ShortString& path, const ShortString& prompt) {
  bool failed = false;
  bool leave = false;
  while (!leave && !doorVisitMustEnd()) {
    TextFile f;
    if (!textOpen(f, path.view())) {
      failed = true;
      break;
    }
    doorWriteLn(ShortString());
    showIndex(f);
    textClose(f);

    doorWrite(prompt);
    ShortString answer;
    doorReadLine(answer, ShortString(), kAnswerMax, false);
    if (answer.empty()) {
      leave = true;
      break;
    }
    if (textOpen(f, path.view())) {
      showMatchingSections(f, answer);
      textClose(f);
    }
  }
  return failed;
}
