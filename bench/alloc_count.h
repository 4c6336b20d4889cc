// Counts heap allocations so a benchmark can report allocations per item.
#pragma once

#include <cstddef>

extern size_t benchAllocations;
