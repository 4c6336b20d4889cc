// Lines from other users (prefix nick!user@host): JOIN, PART, TOPIC, MODE,
// KICK, QUIT, INVITE, NICK, PRIVMSG and NOTICE as sentences; keeps the own
// nickname and channel in step with the server.
#pragma once

#include <string>
#include <string_view>

// Appends the display text for one line (after its ':', CR LF included).
void HandleUserMessage(std::string_view line, std::string& out);
