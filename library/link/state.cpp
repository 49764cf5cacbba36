// SPDX-License-Identifier: MIT
#include "link/state.h"

namespace kelvo {

LinkState& link_state() {
  static LinkState state;
  return state;
}

}  // namespace kelvo
