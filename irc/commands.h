// The caller's typed lines: chat for the current channel or slash-commands,
// turned into one protocol line or handled locally; the nickname, server and
// port prompts.
#pragma once

#include "util/short_string.h"

// Built-in default IRC server offered by the server prompt.
inline constexpr const char* kDefaultIrcServer = "irc.libera.chat";

void InterpretUserLine(ShortString& line);
void ShowCommandMessage(int code, bool echoTyped);
ShortString PromptNickname();
void PromptServerAndPort();
