// SPDX-License-Identifier: MIT
#include "demo/shell/demo_state.h"

#include <QDir>

namespace kelvo::demo {

// Keeps the one DemoState as a function-local static, built on the first call. reset_demo_state
// assigns its fields one by one, so a new field or changed default in the struct must be repeated
// there.
DemoState& demo_state() {
  static DemoState state;
  return state;
}

void reset_demo_state() {
  DemoState& s = demo_state();
  s.handle.store(0);
  s.connected = 0;
  s.port = 0;
  s.baud = 115200;
  s.card_type = kCardM1;
  s.auth_mode = 0;
  s.key_type = 0;
  s.entered_key.fill(0);
  s.start_dir.clear();
  s.settings_path.clear();
  s.led_control = 1;
  s.time_choice = 1;
  s.brightness = 15;
  s.sam_card_kind = 2;
}

QString start_dir_file(const QString& name) {
  return QDir::toNativeSeparators(QDir(demo_state().start_dir).filePath(name));
}

}  // namespace kelvo::demo
