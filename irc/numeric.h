// Numeric replies and other server lines rewritten for the caller; 375/376/422
// open the session for commands, a refused nickname is taken back.
#pragma once

#include <string>
#include <string_view>

// Appends the display text for one server line to `out`.
void FormatNumericReply(int number, std::string_view replyText, std::string& out);
