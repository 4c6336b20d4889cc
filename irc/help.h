// Help: the hint lines shown after the MOTD, a server ERROR and an invitation,
// and the /HELP menu over PALAVER.HLP.
#pragma once

#include "util/short_string.h"

enum HelpWhich { kHelpWelcome, kHelpServerError, kHelpInvitation, kHelpMenu };

ShortString HelpText(int which);
