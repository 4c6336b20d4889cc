// Reception: receives what the server sent without waiting, splits it into
// lines across receives, answers PING, reports ERROR and hands each line to
// the user-message handler or the numeric-reply formatter.
#pragma once

#include <string>

void PollServer();
// The display text for one receive (valid until the next call).
const std::string& DispatchReceived(const char* received);
// After a prompt at start-up, before registering: takes in and shows what the
// server sent meanwhile; true (nothing shown) when the server has closed.
bool ServerClosedDuringPrompt();
