// Every line sent to the IRC server: registration, JOIN/PART/QUIT, PONG, CTCP
// replies, and the prefixed lines made from typed commands.
#pragma once

#include <string_view>

#include "util/short_string.h"

void SendLine(const ShortString& line);  // as it stands, result not looked at
void SendNick(const ShortString& nick);
void SendUser();
void SendJoin(const ShortString& channelName);
void SendPart();
void SendQuit(const ShortString& reason);
// Echoes the server's PING: "PONG " + everything after "PING ".
void SendPong(std::string_view pingArgument);
void SendCtcpReply(const ShortString& target, const ShortString& command, const ShortString& text);
ShortString BuildPrefixedLine(const ShortString& text, int n);
ShortString ExpandCurrentChannel(const ShortString& text);
ShortString FilterNickname(std::string_view text);
