// SPDX-License-Identifier: MIT
// LED display and clock.
#include "kelvo_L.h"
#include "library/device/display_layout.h"
#include "library/device/settings.h"
#include "protocol/codes.h"
#include "library/link/command.h"

using namespace kelvo;

namespace {

constexpr uint16_t kDisplayModeAddress = 392;
constexpr uint16_t kBrightnessAddress = 393;
constexpr uint16_t kControlModeAddress = 394;

// Asks the reader for its status text to learn its display family. The
// exchange's own result does not count: a failed one leaves the text empty,
// which is the current family. Only the first bytes of the text matter, so
// a long text is cut at the area's size.
bool older_family(int32_t icdev) {
  uint8_t status[20] = {};
  command(icdev, code::kGetStatus, {}, status);
  return display::is_older_family(status);
}

int16_t show_older(int32_t icdev, uint8_t point, uint16_t value) {
  const auto packed = display::older_number(point, value);
  if (!packed) return KL_E_RANGE;
  return command(icdev, code::kDisplay, *packed);
}

}  // namespace

extern "C" {

KELVO_API int16_t rf_disp(int32_t icdev, uint8_t point, uint16_t value) {
  if (older_family(icdev)) return show_older(icdev, point, value);
  const auto positions = display::current_number(point, value);
  if (!positions) return KL_E_RANGE;
  return command(icdev, code::kDisplay, *positions);
}

KELVO_API int16_t rf_disp8(int32_t icdev, int16_t length, const uint8_t* disp) {
  if (older_family(icdev)) {
    const display::Number n = display::older_reading(disp);
    return show_older(icdev, n.point, n.value);
  }
  if (length != 8) return KL_E_RANGE;
  return command(icdev, code::kDisplay, std::span<const uint8_t>(disp, 8));
}

KELVO_API int16_t rf_disp_val(int32_t icdev, int16_t length, const char* text) {
  const auto positions = display::decimal_text(length, text);
  if (!positions) return KL_E_RANGE;
  return rf_disp8(icdev, 8, positions->data());
}

KELVO_API int16_t rf_setbright(int32_t icdev, uint8_t bright) {
  return write_setting(icdev, kBrightnessAddress, bright);
}

KELVO_API int16_t rf_ctl_mode(int32_t icdev, uint8_t mode) {
  return write_setting(icdev, kControlModeAddress, mode);
}

KELVO_API int16_t rf_disp_mode(int32_t icdev, uint8_t mode) {
  return write_setting(icdev, kDisplayModeAddress, mode);
}

KELVO_API int16_t rf_gettime(int32_t icdev, uint8_t* time) {
  return command_exact(icdev, code::kGetTime, {}, std::span<uint8_t>(time, display::ClockValue{}.size()));
}

KELVO_API int16_t rf_settime(int32_t icdev, const uint8_t* time) {
  return command(icdev, code::kSetTime, std::span<const uint8_t>(time, display::ClockValue{}.size()));
}

KELVO_API int16_t rf_gettimehex(int32_t icdev, char* time) {
  display::ClockValue clock{};
  const int16_t rc = rf_gettime(icdev, clock.data());
  if (rc != 0) return rc;
  display::clock_to_text(clock, time);
  return 0;
}

KELVO_API int16_t rf_settimehex(int32_t icdev, const char* time) {
  const auto clock = display::clock_from_text(time);
  if (!clock) return KL_E_RANGE;
  return rf_settime(icdev, clock->data());
}

}  // extern "C"
