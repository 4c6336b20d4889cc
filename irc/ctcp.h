// CTCP queries from other users: replies sent as NOTICE, and the line shown.
#pragma once

#include <string_view>

#include "util/short_string.h"

ShortString HandleCtcpQuery(const ShortString& sender, std::string_view query);
