// The caller's typed line: text, the caller's row, editing keys and redraw.
#include "doorkit/line_editor.h"

#include "doorkit/door_data.h"
#include "doorkit/input.h"
#include "doorkit/output.h"

LineEditorState lineEditor;

static constexpr char kBackspace = 8;
// Terminals on Linux send DEL for the backspace key; the caller means the same.
static constexpr char kDelete = 127;
static constexpr char kEnter = 13;
static constexpr char kEscape = 27;
static constexpr char kLineFeed = 10;
static constexpr char kBell = 7;

static int ScreenWidth() { return doorKit.doorScrWidth; }

void editorReset() { lineEditor = LineEditorState{}; }

void editorClear() {
  lineEditor.text.clear();
  lineEditor.column = 1;
}

static void Backspace() {
  ShortString& line = lineEditor.text;
  if (line.empty()) return;
  line.len--;
  doorWrite("\b \b");
  lineEditor.column--;
  if (lineEditor.column == 1 && !line.empty()) {
    // The row is empty now: show the previous piece of the line again.
    size_t piece = static_cast<size_t>(ScreenWidth() - 1);
    if (piece > line.view().size()) piece = line.view().size();
    doorWrite(line.view().substr(line.view().size() - piece));
    lineEditor.column = static_cast<int32_t>(piece) + 1;
  }
}

static void Escape() {
  if (lineEditor.text.empty()) return;
  doorEraseLine();
  editorClear();
}

static void TypeCharacter(char key) {
  // A full line rings the bell and leaves the screen as it is, so what shows
  // is always what the line holds.
  if (!lineEditor.text.push(key)) {
    doorWrite(std::string_view(&kBell, 1));
    return;
  }
  lineEditor.column++;
  if (lineEditor.column > ScreenWidth()) {
    lineEditor.column = 2;
    doorEraseLine();
  }
  doorWrite(std::string_view(&key, 1));
}

bool editorKey(char key) {
  switch (key) {
    case kBackspace:
    case kDelete: Backspace(); break;
    case kEnter:
      if (lineEditor.text.empty()) return false;
      doorEraseLine();
      return true;
    case kEscape: Escape(); break;
    case 0:
    case kLineFeed: break;
    default: TypeCharacter(key); break;
  }
  return false;
}

void editorHide() {
  if (!lineEditor.text.empty()) doorEraseLine();
}

void editorShow() {
  const ShortString& typed = lineEditor.text;
  if (typed.empty()) return;
  if (typed.len < ScreenWidth()) {
    doorWrite(typed);
    return;
  }
  int visible = lineEditor.column - 1;
  if (visible > typed.len) visible = typed.len;
  if (visible > 0) doorWrite(ShortString(typed.view().substr(typed.len - visible)));
}
