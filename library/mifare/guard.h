// SPDX-License-Identifier: MIT
// Guard codes that go into every key load, one row per sector 0..15. The
// reader mode picks the table: 1 the first, 0 the second, any other none.
#pragma once

#include <array>
#include <cstdint>

namespace kelvo {

using GuardRow = std::array<uint8_t, 6>;

// The row for this sector under this reader mode; zero beyond sector 15 and
// for reader modes other than 0 and 1.
GuardRow guard_code(uint32_t reader_mode, uint8_t sector);

}  // namespace kelvo
