// What a server address may be: the port text with its TLS plus sign, the
// address ranges that a caller's /SERVER may not reach, and the sysop's list
// of allowed servers.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/short_string.h"

// "6667" or "+6697" (the plus sign asks for TLS); false for anything else,
// including 0 and ports above 65535 (then nothing is changed).
bool ParsePortText(std::string_view text, uint16_t& port, bool& tls);
// The port as ParsePortText reads it back: "+6697" for TLS.
ShortString PortText(uint16_t port, bool tls);

// True for an address inside the BBS machine or its networks: unspecified,
// loopback, private (RFC 1918, shared 100.64/10, IPv6 unique local),
// link-local and multicast, also as IPv4-mapped IPv6. `size` is 4 or 16;
// any other size counts as internal.
bool IsInternalAddress(const uint8_t* address, int size);

// Whether a server is on the sysop's list: entries separated by blanks or
// commas, each "host", "host:port" or "host:+port"; host names compare
// without regard to case, and an entry without a port allows every port.
bool ServerListed(std::string_view list, std::string_view host, uint16_t port, bool tls);
