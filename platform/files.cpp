// Case-insensitive path matching, text and binary files, deletion and listing.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// Only ASCII A to Z are folded, so bytes above 127 must match exactly.
static char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

static bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

static bool startsIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && sameIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// lstat counts a dangling symbolic link as existing, so such a name is kept as spelled rather than
// searched for.
static bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The name in `dir` that equals `name` without regard to case; "" when none.
static std::string findIgnoringCase(const std::string& dir, std::string_view name) {
  // An empty directory means the current one; when several names differ only in case, the first
  // one readdir returns wins.
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::string();
  std::string found;
  while (dirent* e = readdir(d)) {
    if (sameIgnoringCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

std::string platformResolvePath(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  // A path that exists as spelled, once backslashes become slashes, is returned without reading
  // any directory.
  if (slashed.empty() || exists(slashed)) return slashed;

  // Walk the components; once one has no match the rest stay as given, so a
  // new file is created under its own spelling in the matched directory.
  std::string result = slashed[0] == '/' ? "/" : "";
  size_t pos = 0;
  bool matching = true;
  // The bound includes the end so the last component is handled. Empty components from doubled or
  // trailing slashes add nothing. For example, "DATA\Users.DAT" in a folder holding
  // "data/users.dat" becomes "data/" and then "data/users.dat".
  while (pos <= slashed.size()) {
    size_t end = slashed.find('/', pos);
    if (end == std::string::npos) end = slashed.size();
    std::string_view part = std::string_view(slashed).substr(pos, end - pos);
    if (!part.empty()) {
      std::string name(part);
      // "." and ".." are kept as they are, and a directory is read only when the exact spelling is
      // missing.
      if (matching && part != "." && part != ".." && !exists(result + name)) {
        std::string found = findIgnoringCase(result, part);
        if (found.empty())
          matching = false;
        else
          name = found;
      }
      result += name;
      if (end < slashed.size()) result += '/';
    }
    pos = end + 1;
  }
  return result;
}

bool textOpen(TextFile& f, std::string_view path) {
  // Any file already open is closed first, so a TextFile can be reused without leaking its handle.
  textClose(f);
  f.file = fopen(platformResolvePath(path).c_str(), "rb");
  return f.file != nullptr;
}

void textClose(TextFile& f) {
  if (f.file) fclose(f.file);
  f.file = nullptr;
}

bool textReadLine(TextFile& f, std::string& line) {
  line.clear();
  if (!f.file) return false;
  int c;
  while ((c = getc(f.file)) != EOF) {
    if (c == '\n') return true;
    // CR LF, a lone LF and a lone CR each end a line. After a CR, any other byte is pushed back,
    // so "a\rb" reads as "a" and then "b".
    if (c == '\r') {
      int next = getc(f.file);
      if (next != '\n' && next != EOF) ungetc(next, f.file);
      return true;
    }
    line += static_cast<char>(c);
  }
  // A read error gives false even when part of a line was gathered; at the end of the file an
  // empty line gives false.
  if (ferror(f.file)) return false;
  return !line.empty();  // a last line without an end still counts
}

// Returns the bytes read, at most `size`, or -1 when the file cannot be opened. A short file or a
// read error just ends the loop early.
int platformReadFileBytes(std::string_view path, uint8_t* buf, int size) {
  int fd = open(platformResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int total = 0;
  while (total < size) {
    ssize_t n = read(fd, buf + total, static_cast<size_t>(size - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<int>(n);
  }
  close(fd);
  return total;
}

// The file is created or truncated first, so a failed write or close returns false and leaves it
// partly written.
bool platformWriteFileBytes(std::string_view path, const uint8_t* buf, int size) {
  int fd = open(platformResolvePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  int total = 0;
  bool ok = true;
  while (total < size) {
    ssize_t n = write(fd, buf + total, static_cast<size_t>(size - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    total += static_cast<int>(n);
  }
  if (close(fd) != 0) ok = false;
  return ok;
}

bool platformDeleteFile(std::string_view path) { return unlink(platformResolvePath(path).c_str()) == 0; }

std::vector<std::string> platformListFiles(std::string_view dir, std::string_view prefix) {
  std::vector<std::string> files;
  std::string base = platformResolvePath(dir);
  // Returns full paths of regular files whose names start with `prefix` ignoring case, in readdir
  // order. An empty prefix matches every file. stat follows links, so a link to a regular file is
  // listed.
  DIR* d = opendir(base.empty() ? "." : base.c_str());
  if (!d) return files;
  // The slash is added only after opening, so an empty `dir` yields bare names.
  if (!base.empty() && base.back() != '/') base += '/';
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || !startsIgnoringCase(name, prefix)) continue;
    std::string full = base + e->d_name;
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(full);
  }
  closedir(d);
  return files;
}
