// Port text with the TLS plus sign, internal address ranges, the allowed-server list.
#include "util/server_address.h"

#include "util/text_helpers.h"

// An optional leading plus is read first, then 1 to 5 decimal digits. The five-digit limit keeps
// value below 100000, so the uint32_t cannot overflow before the range check. port and tls are
// written only after every check has passed: "+6697" gives 6697 with tls true, while "70000" or
// "+" leaves both untouched.
bool ParsePortText(std::string_view text, uint16_t& port, bool& tls) {
  bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  tls = plus;
  return true;
}

ShortString PortText(uint16_t port, bool tls) {
  ShortString s;
  if (tls) s += '+';
  s += IntToText(port);
  return s;
}

static bool InternalIpv4(const uint8_t* a) {
  return a[0] == 0 ||                                   // "this network", 0.0.0.0 reaches the machine itself
         a[0] == 10 ||                                  // private
         a[0] == 127 ||                                 // loopback
         (a[0] == 100 && (a[1] & 0xC0) == 64) ||        // shared address space (carrier NAT)
         (a[0] == 169 && a[1] == 254) ||                // link-local
         (a[0] == 172 && (a[1] & 0xF0) == 16) ||        // private
         (a[0] == 192 && a[1] == 168) ||                // private
         (a[0] & 0xF0) == 224 ||                        // multicast
         (a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255);  // broadcast
}

bool IsInternalAddress(const uint8_t* a, int size) {
  if (size == 4) return InternalIpv4(a);
  // An address length other than 4 or 16 counts as internal, so it is refused just as a loopback
  // address would be.
  if (size != 16) return true;
  bool zeroTen = true;  // the first ten bytes are zero
  for (int i = 0; i < 10; ++i) zeroTen = zeroTen && a[i] == 0;
  if (zeroTen && a[10] == 0xFF && a[11] == 0xFF) return InternalIpv4(a + 12);  // IPv4-mapped
  if (zeroTen && a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] <= 1)
    return true;                                        // :: and ::1
  return (a[0] & 0xFE) == 0xFC ||                       // unique local fc00::/7
         (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) ||     // link-local fe80::/10
         (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) ||     // site-local fec0::/10, private by its old meaning
         a[0] == 0xFF;                                  // multicast
}

// Each pass cuts one entry off the front at the first blank, tab or comma, and runs of separators
// leave empty entries that are skipped. The host is everything before the last colon, or the whole
// entry when it has no colon, and such an entry matches any port. An entry whose port text fails
// ParsePortText matches nothing, and "chat:+6697" allows only port 6697 with TLS.
bool ServerListed(std::string_view list, std::string_view host, uint16_t port, bool tls) {
  while (!list.empty()) {
    size_t end = list.find_first_of(" \t,");
    std::string_view entry = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    if (entry.empty()) continue;
    size_t colon = entry.rfind(':');
    std::string_view name = entry.substr(0, colon);
    if (!EqualsIgnoreCase(name, host)) continue;
    if (colon == std::string_view::npos) return true;
    uint16_t listedPort = 0;
    bool listedTls = false;
    if (ParsePortText(entry.substr(colon + 1), listedPort, listedTls) && listedPort == port && listedTls == tls)
      return true;
  }
  return false;
}
