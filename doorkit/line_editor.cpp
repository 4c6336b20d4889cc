// The caller's typed line: text, cursor, the window shown on the caller's row,
// editing keys and history, and the redraw around other output.
#include "doorkit/line_editor.h"

#include <string>

#include "doorkit/door_data.h"
#include "doorkit/input.h"
#include "doorkit/key_decoder.h"
#include "doorkit/line_history.h"
#include "doorkit/output.h"
#include "util/charset.h"

LineEditorState lineEditor;

static constexpr char kBell = 7;
static constexpr int kWidestRow = 255;

void editorReset() {
  lineEditor = LineEditorState{};
  keyDecoderReset();
  historyReset();
}

// A TTY caller keeps the plain editor: typing at the end, backspace, ENTER,
// ESC and Ctrl-P/Ctrl-N.
static bool CursorKeys() { return doorKit.ansiEnabled; }

// Characters the caller's row holds: one column stays free for the cursor.
static int32_t RowChars() {
  int32_t w = doorKit.doorScrWidth;
  if (w < 2) w = 2;
  if (w > kWidestRow) w = kWidestRow;
  return w - 1;
}

// Bytes of the character at `i`: a whole UTF-8 sequence, or one byte that is
// not part of one, as IRC text is read everywhere else.
static size_t CharLength(std::string_view s, size_t i) {
  size_t next = i;
  DecodeIrcChar(s, next);
  return next - i;
}

// Appends line text as the caller's terminal shows it: one column per
// character, so a character without a single-byte form in a single-byte set
// shows as "?".
static void AppendShown(std::string& out, std::string_view text) {
  Charset set = CallerCharset();
  char buf[kCharsetMaxBytes];
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp = DecodeIrcChar(text, pos);
    int n = EncodeForCharset(cp, set, buf);
    if (set != Charset::kUtf8 && n != 1) {
      out += '?';
    } else {
      out.append(buf, static_cast<size_t>(n));
    }
  }
}

static size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += CharLength(s, i)) ++n;
  return n;
}

// Byte offset of character number `chars` (the end when there are fewer).
static size_t ByteOfChar(std::string_view s, size_t chars) {
  size_t i = 0;
  for (; i < s.size() && chars > 0; --chars) i += CharLength(s, i);
  return i;
}

static size_t PreviousChar(std::string_view s, size_t at) {
  size_t i = 0, last = 0;
  while (i < at) {
    last = i;
    i += CharLength(s, i);
  }
  return last;
}

static void Bell() { doorWrite(std::string_view(&kBell, 1)); }

// Moves the cursor back `back` columns on a row showing `row`, to column `to`.
static void MoveBack(std::string& out, std::string_view row, size_t back, size_t to) {
  if (back == 0) return;
  if (to == 1) {
    out += '\r';
  } else if (back <= to) {
    out.append(back, '\b');
  } else {
    out += '\r';
    AppendShown(out, row.substr(0, ByteOfChar(row, to - 1)));
  }
}

// Brings the caller's row from what it shows to the window around the cursor,
// writing only what changed.
static void Render() {
  LineEditorState& e = lineEditor;
  std::string_view text = e.text.view();
  size_t rowChars = static_cast<size_t>(RowChars());
  size_t cursorChar = CharCount(text.substr(0, static_cast<size_t>(e.cursor)));
  // The row shows whole pages of the line: the one the cursor is on, and at a
  // page's start the one before it, so something stays left of the cursor.
  size_t page = cursorChar == 0 ? 0 : ((cursorChar - 1) / rowChars) * rowChars;
  size_t from = ByteOfChar(text, page);
  std::string_view next = text.substr(from, ByteOfChar(text, page + rowChars) - from);
  size_t nextColumn = cursorChar - page + 1;

  std::string_view shown = e.row.view();
  size_t shownLen = CharCount(shown), nextLen = CharCount(next);
  size_t column = static_cast<size_t>(e.column);
  size_t same = 0, sameBytes = 0, ob = 0;
  while (same < shownLen && same < nextLen) {
    size_t lo = CharLength(shown, ob), ln = CharLength(next, sameBytes);
    if (shown.substr(ob, lo) != next.substr(sameBytes, ln)) break;
    ob += lo;
    sameBytes += ln;
    ++same;
  }
  std::string out;
  if (column > same + 1) {
    if (same == 0 && shownLen > nextLen && CursorKeys()) {
      out += '\r';  // a fresh start: clear the row at once
      out += ansiClrEol().view();
      shownLen = 0;
    } else {
      MoveBack(out, next, column - (same + 1), same + 1);
    }
  } else if (column < same + 1) {
    size_t at = ByteOfChar(next, column - 1);
    AppendShown(out, next.substr(at, sameBytes - at));
  }
  AppendShown(out, next.substr(sameBytes));
  if (shownLen > nextLen) {
    size_t extra = shownLen - nextLen;
    if (CursorKeys() && extra > 1) {
      out += ansiClrEol().view();
    } else {
      out.append(extra, ' ');
      out.append(extra, '\b');
    }
  }
  MoveBack(out, next, nextLen + 1 - nextColumn, nextColumn);
  e.row = next;
  e.column = static_cast<int32_t>(nextColumn);
  if (!out.empty()) doorWritePChar(out.c_str());
}

void editorClear() {
  lineEditor.text.clear();
  lineEditor.cursor = 0;
  lineEditor.row.clear();
  lineEditor.column = 1;
  lineEditor.pendingLen = 0;
}

void editorSetLine(std::string_view text) {
  size_t keep = 0;  // never cut inside a character
  for (size_t i = 0; i < text.size() && i + CharLength(text, i) <= static_cast<size_t>(kTypedLineMax);)
    keep = (i += CharLength(text, i));
  lineEditor.text = text.substr(0, keep);
  lineEditor.cursor = static_cast<int32_t>(keep);
  Render();
}

int32_t editorWordStart() {
  std::string_view text = lineEditor.text.view().substr(0, static_cast<size_t>(lineEditor.cursor));
  size_t blank = text.rfind(' ');
  return blank == std::string_view::npos ? 0 : static_cast<int32_t>(blank + 1);
}

bool editorReplaceBeforeCursor(int32_t from, std::string_view insert) {
  LineEditorState& e = lineEditor;
  if (from < 0 || from > e.cursor) return false;
  std::string_view text = e.text.view();
  size_t newSize = static_cast<size_t>(from) + insert.size() + (text.size() - static_cast<size_t>(e.cursor));
  if (newSize > static_cast<size_t>(kShortStringMax)) {
    Bell();
    return false;
  }
  ShortString line(text.substr(0, static_cast<size_t>(from)));
  line += insert;
  line += text.substr(static_cast<size_t>(e.cursor));
  e.text = line;
  e.cursor = from + static_cast<int32_t>(insert.size());
  Render();
  return true;
}

// Inserts one whole character at the cursor; a full line rings the bell and
// leaves the screen as it is.
static void Insert(std::string_view ch) {
  LineEditorState& e = lineEditor;
  if (!CursorKeys() && static_cast<size_t>(e.cursor) != e.text.view().size()) e.cursor = e.text.len;
  if (e.text.view().size() + ch.size() > static_cast<size_t>(kShortStringMax)) {
    Bell();
    return;
  }
  ShortString line(e.text.view().substr(0, static_cast<size_t>(e.cursor)));
  line += ch;
  line += e.text.view().substr(static_cast<size_t>(e.cursor));
  e.text = line;
  e.cursor += static_cast<int32_t>(ch.size());
  Render();
}

// A text byte in the caller's character set becomes one UTF-8 character of
// the line. From a UTF-8 terminal the bytes of a sequence are gathered first;
// bytes that make no valid character are dropped.
static void TypeByte(char byte) {
  LineEditorState& e = lineEditor;
  Charset set = CallerCharset();
  char utf8[kCharsetMaxBytes];
  if (set != Charset::kUtf8) {
    uint32_t cp = TypedCharToUnicode(std::string_view(&byte, 1), set);
    Insert(std::string_view(utf8, static_cast<size_t>(Utf8Encode(cp, utf8))));
    return;
  }
  uint8_t b = static_cast<uint8_t>(byte);
  bool continuation = (b & 0xC0) == 0x80;
  if (e.pendingLen > 0 && !continuation) e.pendingLen = 0;  // a sequence cut short
  if (e.pendingLen == 0) {
    int n = Utf8SequenceLength(b);
    if (n == 0) return;
    if (n == 1) {
      Insert(std::string_view(&byte, 1));
      return;
    }
  }
  e.pending[e.pendingLen++] = byte;
  int need = Utf8SequenceLength(static_cast<uint8_t>(e.pending[0]));
  if (e.pendingLen < need) return;
  std::string_view sequence(e.pending, static_cast<size_t>(need));
  e.pendingLen = 0;
  if (TypedCharToUnicode(sequence, set) != kReplacementChar) Insert(sequence);
}

static void Backspace() {
  LineEditorState& e = lineEditor;
  if (e.cursor == 0) return;
  size_t at = PreviousChar(e.text.view(), static_cast<size_t>(e.cursor));
  ShortString line(e.text.view().substr(0, at));
  line += e.text.view().substr(static_cast<size_t>(e.cursor));
  e.text = line;
  e.cursor = static_cast<int32_t>(at);
  Render();
}

static void Delete() {
  LineEditorState& e = lineEditor;
  std::string_view text = e.text.view();
  size_t at = static_cast<size_t>(e.cursor);
  if (at >= text.size()) return;
  ShortString line(text.substr(0, at));
  line += text.substr(at + CharLength(text, at));
  e.text = line;
  Render();
}

static void MoveTo(size_t at) {
  lineEditor.cursor = static_cast<int32_t>(at);
  Render();
}

static void Escape() {
  if (lineEditor.text.empty()) return;
  doorEraseLine();
  editorClear();
}

static void Recall(bool back) {
  ShortString line;
  bool moved = back ? historyBack(lineEditor.text.view(), line) : historyForward(line);
  if (moved) editorSetLine(line.view());
}

static EditorEvent Apply(const Key& key) {
  LineEditorState& e = lineEditor;
  if (key.kind != KeyKind::kCharacter) e.pendingLen = 0;
  std::string_view text = e.text.view();
  size_t at = static_cast<size_t>(e.cursor);
  switch (key.kind) {
    case KeyKind::kCharacter: TypeByte(key.byte); break;
    case KeyKind::kEnter:
      if (text.empty()) break;
      historyAdd(text);
      doorEraseLine();
      e.row.clear();
      e.column = 1;
      return EditorEvent::kLineDone;
    case KeyKind::kBackspace: Backspace(); break;
    case KeyKind::kEscape: Escape(); break;
    case KeyKind::kTab: return EditorEvent::kComplete;
    case KeyKind::kHistoryBack: Recall(true); break;
    case KeyKind::kHistoryForward: Recall(false); break;
    default:
      if (!CursorKeys()) break;
      switch (key.kind) {
        case KeyKind::kUp: Recall(true); break;
        case KeyKind::kDown: Recall(false); break;
        case KeyKind::kLeft: if (at > 0) MoveTo(PreviousChar(text, at)); break;
        case KeyKind::kRight: if (at < text.size()) MoveTo(at + CharLength(text, at)); break;
        case KeyKind::kHome: MoveTo(0); break;
        case KeyKind::kEnd: MoveTo(text.size()); break;
        case KeyKind::kDelete: Delete(); break;
        default: break;
      }
      break;
  }
  return EditorEvent::kNothing;
}

EditorEvent editorByte(char byte, bool local, int64_t nowMs) {
  Key keys[2];
  int n = keyFeed(byte, local, nowMs, keys);
  EditorEvent event = EditorEvent::kNothing;
  for (int i = 0; i < n; ++i) {
    EditorEvent ev = Apply(keys[i]);
    if (ev != EditorEvent::kNothing) event = ev;
  }
  return event;
}

void editorPass(int64_t nowMs) {
  Key key;
  if (keyExpire(nowMs, key)) Apply(key);
}

int32_t editorDueMs(int64_t nowMs) { return keyDueMs(nowMs); }

void editorHide() {
  if (lineEditor.row.empty()) return;
  doorEraseLine();
  lineEditor.row.clear();
  lineEditor.column = 1;
}

void editorShow() {
  if (lineEditor.text.empty()) return;
  lineEditor.row.clear();
  lineEditor.column = 1;
  Render();
}
