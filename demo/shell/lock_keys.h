// SPDX-License-Identifier: MIT
// The keyboard's Caps, Num and Scroll Lock state, read from the platform
// where it can tell (an X11 session); the status bar shows it.
#pragma once

#include <optional>

namespace kelvo::demo {

struct LockKeys {
  bool caps = false, num = false, scroll = false;
};

// Nothing where the platform does not tell (Wayland, offscreen).
std::optional<LockKeys> read_lock_keys();

}  // namespace kelvo::demo
