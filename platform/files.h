// File services: case-insensitive path matching, text files with CR LF, LF or
// CR line ends, whole binary files, deletion and directory listing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The existing path that matches `path` with each component compared without
// regard to ASCII case (the exact path first); `path` itself when none exists.
// Accepts "\" as a separator as well as "/" (the result uses "/"). Components
// after the first one that matches nothing stay as given, so a new file is
// created under its own spelling inside a directory matched by case.
std::string platformResolvePath(std::string_view path);

// A text file opened for reading, line by line.
struct TextFile {
  FILE* file = nullptr;
};
bool textOpen(TextFile& f, std::string_view path);  // resolves case-insensitively
void textClose(TextFile& f);
// Reads the next line without its end (CR LF, LF or CR); false at end of file
// or on a read error. A line of any length is returned whole.
bool textReadLine(TextFile& f, std::string& line);

// Reads up to `size` bytes from the start of a file; -1 when it cannot be opened.
int platformReadFileBytes(std::string_view path, uint8_t* buf, int size);
// Creates or truncates the file and writes the bytes; false on any failure.
bool platformWriteFileBytes(std::string_view path, const uint8_t* buf, int size);
bool platformDeleteFile(std::string_view path);
// Plain files in `dir` whose names start with `prefix` (ASCII case ignored),
// in the order the directory gives them; full paths.
std::vector<std::string> platformListFiles(std::string_view dir, std::string_view prefix);
