// The IRC client's shared state: session flags, sockets and the carry-over buffer.
#include "irc/irc_state.h"

IrcState irc;
