// Reception: receives what the server sent without waiting, splits it into
// lines across receives, answers PING, reports ERROR and hands each line to
// the user-message handler or the numeric-reply formatter.
#pragma once

#include <string>

void PollServer();
// The display text for one receive (valid until the next call).
const std::string& DispatchReceived(const char* received);
