// Shared set-up of the fuzz targets: a quiet local door with an in-memory
// console, a temporary home directory and no server connection.
#pragma once

#include <stdlib.h>

#include <string>

#include "doorkit/door_data.h"
#include "irc/irc_state.h"
#include "platform/console.h"
#include "session/irc_session.h"

inline const std::string& FuzzHome() {
  static std::string home = [] {
    char dir[] = "/tmp/palaver-fuzz-XXXXXX";
    std::string d = mkdtemp(dir) ? dir : "/tmp";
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
