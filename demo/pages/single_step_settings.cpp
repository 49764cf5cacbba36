// SPDX-License-Identifier: MIT
#include "demo/pages/single_step_settings.h"

namespace kelvo::demo {

SingleStepSettings& single_step_settings() {
  // Built on the first call; all callers share this one object.
  static SingleStepSettings settings;
  return settings;
}

// Assigns in place, so references already handed out stay valid.
void reset_single_step_settings() { single_step_settings() = SingleStepSettings{}; }

}  // namespace kelvo::demo
