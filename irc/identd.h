// The identd responder: a listener on port 113 opened at start-up, and the
// wait after each connect that answers the IRC server's query.
#pragma once

#include <cstdint>

inline constexpr uint16_t kIdentPort = 113;

int OpenIdentListener();
bool AwaitIdentRequest();
void CloseIdentListener();
