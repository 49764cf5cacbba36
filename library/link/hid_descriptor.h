// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvo {

// Length in bytes of the feature report with this report id, report id byte
// included, as a HID report descriptor declares it; 0 when it declares none.
size_t hid_feature_report_length(const uint8_t* descriptor, size_t length, uint8_t report_id);

}  // namespace kelvo
