// Shared set-up of the fuzz targets: a quiet local door with an in-memory
// console, a temporary home directory and no server connection.
#pragma once

#include <stdlib.h>

#include <string>

#include "doorkit/door_data.h"
#include "irc/irc_state.h"
#include "platform/console.h"
#include "session/irc_session.h"

// Under $TMPDIR when set, so that scripts/fuzz can remove it afterwards: a
// fuzz run ends without the target's own clean-up.
inline const std::string& FuzzHome() {
  static std::string home = [] {
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = base + "/palaver-fuzz-XXXXXX";
    std::string d = mkdtemp(pattern.data()) ? pattern : base;
    return d + "/";
  }();
  return home;
}

inline void FuzzResetDoor() {
  conReset(80, 25);
  doorKit = DoorKitState{};
  doorKit.LocalMode = true;
  doorKit.data.UserTerm = 1;
  doorKit.ansiEnabled = true;
  session.homeDirectory = FuzzHome();
  session.irc.nickname = "Palaver";
  session.irc.username = "door";
  session.irc.channel = "#chat";
  irc.serverSocket = -1;  // sends fail quietly
  irc.identListener = -1;
}
