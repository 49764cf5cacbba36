// SPDX-License-Identifier: MIT
#include "demo/shell/settings.h"

#include "demo/shell/demo_state.h"
#include "demo/shell/ini_file.h"

namespace kelvo::demo {
namespace {

// A value above `high` becomes `high`. The file's numbers are unsigned to
// the program that wrote them first, so a negative one counts as above too.
int at_most(const IniFile& ini, const char* section, const char* key, int fallback, int high) {
  const auto n = ini.read_number(section, key);
  if (!n) return fallback;
  return (*n < 0 || *n > high) ? high : static_cast<int>(*n);
}

// A value outside low..high gives the fallback.
int within(const IniFile& ini, const char* section, const char* key, int fallback, int low, int high) {
  const auto n = ini.read_number(section, key);
  return (n && *n >= low && *n <= high) ? static_cast<int>(*n) : fallback;
}

}  // namespace

void load_settings(DemoState& s) {
  s.settings_path = start_dir_file("re30.ini");
  const IniFile ini(s.settings_path);
  s.port = static_cast<int16_t>(within(ini, "COM", "port", 0, -1, 20));
  s.baud = ini.read_int("COM", "baund", 115200);
  s.led_control = at_most(ini, "LED", "control", 1, 1);
  s.time_choice = at_most(ini, "LED", "timectl", 1, 1);
  s.brightness = at_most(ini, "LED", "bright", 15, 15);
  s.card_type = within(ini, "PARA", "cardtype", kCardM1, kCardM1, kCardToken);
  s.auth_mode = within(ini, "PARA", "authmode", 0, 0, 1);
  s.sam_card_kind = within(ini, "SAM", "cardtype", 2, 0, 2);
}

void store_setting(const QString& section, const QString& key, int value) {
  const QString& path = demo_state().settings_path;
  if (path.isEmpty()) return;
  IniFile(path).write(section, key, QString::number(value));
}

}  // namespace kelvo::demo
