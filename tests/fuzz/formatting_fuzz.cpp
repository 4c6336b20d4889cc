// Fuzzes the display converter: IRC text with formatting codes and any bytes,
// in each character set, for ANSI and TTY callers. Checks that no control
// byte but the door's own line ends and colour sequences reaches the caller,
// that nothing sets blink, and that every character arrives whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "irc/formatting.h"
#include "util/charset.h"

namespace {

const std::string kBase = "\x1b[0;2;37;40m";  // a message's slot colour

void Check(bool ok) {
  if (!ok) abort();
}

// A colour sequence at out[i] (an ESC): digits and ';' then 'm', no blink; returns its end.
size_t CheckSequence(const std::string& out, size_t i) {
  Check(i + 2 < out.size() && out[i + 1] == '[');
  size_t end = out.find('m', i);
  Check(end != std::string::npos);
  std::string params = ";" + out.substr(i + 2, end - i - 2) + ";";
  for (size_t k = i + 2; k < end; ++k) Check(out[k] == ';' || (out[k] >= '0' && out[k] <= '9'));
  Check(params.find(";5;") == std::string::npos);
  return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Charset set = static_cast<Charset>(data[0] % 3);
  bool ansi = data[0] & 0x80;
  // As reception hands it over: the server's ESC already made visible, a
  // line of text between the door's colour and its line end.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (char& c : text)
    if (c == '\x1b') c = '^';
  std::string display = ansi ? kBase + text + "\r\n" + kBase : text + "\r\n";
  std::string out;
  ConvertIrcDisplay(display, set, ansi, out);

  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    if (b == '\x1b') {
      Check(ansi);
      i = CheckSequence(out, i);
    } else if (b == '\r') {
      Check(i + 1 < out.size() && out[i + 1] == '\n');
      ++i;
    } else {
      Check(b >= 0x20 && b != 0x7f);
      if (set == Charset::kAscii) Check(b < 0x80);
      if (set == Charset::kCp437) Check(b != 0xff);
      if (set == Charset::kUtf8 && b >= 0x80) {
        // A whole, valid sequence: decoding it takes exactly its length.
        int n = Utf8SequenceLength(b);
        Check(n > 1 && i + n <= out.size());
        Check(TypedCharToUnicode(std::string_view(out).substr(i, n), Charset::kUtf8) != kReplacementChar);
        i += n - 1;
      }
    }
  }
  // The line ends in the message's colour, whatever its codes left open.
  if (ansi) Check(out.size() >= 2 + kBase.size() && out.substr(out.size() - kBase.size()) == kBase);
  return 0;
}
