// The caller's typed line: its text, where it shows on the caller's row, the
// keys that edit it, and hiding and redrawing it around other output. The
// main loop feeds it keys; everything that writes to the caller's screen
// while a line is being typed hides it first and shows it again after.
#pragma once

#include <cstdint>

#include "util/short_string.h"

struct LineEditorState {
  ShortString text;    // the line being typed
  int32_t column = 1;  // screen column of the cursor; 1: nothing of the line shows on the row
};
extern LineEditorState lineEditor;

void editorReset();
// Edits the line with one key from the caller; true when ENTER finished a
// non-empty line: it stays in `lineEditor.text` until `editorClear`.
bool editorKey(char key);
// Empties the line after ENTER (the row was already erased).
void editorClear();
// Before other text goes to the caller: erases the row when the line shows.
void editorHide();
// After other text: writes the visible part of the line again on a fresh row.
void editorShow();
