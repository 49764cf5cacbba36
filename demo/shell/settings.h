// SPDX-License-Identifier: MIT
// re30.ini: loading the shared state from it, and storing one choice.
#pragma once

#include <QString>

namespace kelvo::demo {

struct DemoState;

// Builds the settings path from the start directory and fills the state
// with the stored choices, their defaults and their limits.
void load_settings(DemoState& state);

// Writes key=value (decimal) into the section at once. A failed write is not
// reported.
void store_setting(const QString& section, const QString& key, int value);

}  // namespace kelvo::demo
