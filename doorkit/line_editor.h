// The caller's typed line: its text and cursor, the window of it that shows
// on the caller's row, the editing keys (through the key decoder) and the
// history. The main loop feeds it bytes; whatever else writes to the caller's
// screen hides the line first and shows it again after.
#pragma once

#include <cstdint>

#include "util/short_string.h"

inline constexpr int kTypedLineMax = kShortStringMax;  // characters of a typed line

struct LineEditorState {
  ShortString text;     // the line (UTF-8 characters are kept whole)
  int32_t cursor = 0;   // byte offset of the cursor in `text`, on a character start
  ShortString row;      // the part of `text` the caller's row shows, from column 1
  int32_t column = 1;   // screen column of the cursor; 1 with an empty row
  char pending[4] = {}; // the first bytes of a UTF-8 character still arriving
  int32_t pendingLen = 0;
};
extern LineEditorState lineEditor;

// What a byte from the caller asks of the main loop.
enum class EditorEvent : uint8_t {
  kNothing,
  kLineDone,  // ENTER finished a line: take `lineEditor.text`, then editorClear
  kComplete,  // Tab: complete the word before the cursor
};

void editorReset();  // empty line, empty history
// One byte from the caller (`local`: from the sysop's keyboard, whose cursor
// keys come as 0 and a scan code) read at `nowMs`.
EditorEvent editorByte(char byte, bool local, int64_t nowMs);
// A pass without input: an ESC that stood alone long enough clears the line.
void editorPass(int64_t nowMs);
// Milliseconds until editorPass has work, -1 for none.
int32_t editorDueMs(int64_t nowMs);

// Empties the line after ENTER (the row was already erased).
void editorClear();
// Replaces the whole line, cursor at its end, and redraws the row.
void editorSetLine(std::string_view text);
// Where the word before the cursor starts (after the last blank).
int32_t editorWordStart();
// Replaces the text from `from` to the cursor, cursor after the new text,
// and redraws; false (and a bell) when the line cannot hold it.
bool editorReplaceBeforeCursor(int32_t from, std::string_view insert);

// Before other text goes to the caller: erases the row when the line shows.
void editorHide();
// After other text, at the start of a fresh row: draws the line's window again.
void editorShow();
