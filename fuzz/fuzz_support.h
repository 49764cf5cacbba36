// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz targets: a reader of the fuzz input, caller
// buffers with poisoned guards, and in-memory serial and HID devices behind
// the library's platform seam.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvo::fuzz {

// The fuzz input, taken from the front. Past its end every byte reads 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16() | static_cast<uint32_t>(u16()) << 16); }
  // Up to n bytes, fewer at the end of the input.
  std::span<const uint8_t> take(size_t n);
  size_t left() const { return size_ - pos_; }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A caller's buffer of exactly `size` bytes between two guard areas that
// AddressSanitizer watches; the guards are checked again on destruction and
// abort() ends the run when either was touched.
class Guarded {
 public:
  explicit Guarded(size_t size, uint8_t fill = 0);
  // Caller input: the bytes given, zeros after them.
  Guarded(size_t size, std::span<const uint8_t> content);
  ~Guarded();
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  uint8_t* data() { return bytes_ + kGuard; }
  char* text() { return reinterpret_cast<char*>(data()); }
  uint16_t* u16() { return reinterpret_cast<uint16_t*>(data()); }
  uint32_t* u32() { return reinterpret_cast<uint32_t*>(data()); }

 private:
  static constexpr size_t kGuard = 32;
  static constexpr uint8_t kPattern = 0xA5;
  size_t size_;
  uint8_t* bytes_;
};

// The handle every target passes; the exports only refuse 0.
constexpr int32_t kHandle = 7;

// Puts the library's process-wide state back to its load-time values.
void reset_library();

// The exports every link carries, each with a caller buffer of its fixed
// size: block read, status text, serial number, tag type.
void common_replies(int32_t handle);

// ---- Serial port in memory ---------------------------------------------

// Bytes the port delivers, in order; a read past them times out at once.
// A write may queue more through the reply hook (for a reader model).
struct SerialPort {
  std::vector<uint8_t> incoming;
  size_t pos = 0;
  // Called for every write of the library.
  void (*on_write)(std::span<const uint8_t> bytes) = nullptr;
};
SerialPort& serial_port();
// Installs the in-memory port (once) and empties it.
void use_serial_port();

// ---- HID device in memory ----------------------------------------------

struct HidDevice {
  std::vector<uint8_t> descriptor;
  bool set_ok = true;
  // Fills one feature report of `length` bytes; false when the device
  // refuses (or has nothing more to say).
  bool (*get_feature)(uint8_t* report, size_t length) = nullptr;
  void (*on_set_feature)(std::span<const uint8_t> report) = nullptr;
};
HidDevice& hid_device();
// Installs the in-memory device (once) as the only HID device.
void use_hid_device();

// A report descriptor that declares feature report 6 of `length` bytes
// (report id included).
std::vector<uint8_t> descriptor_for(size_t length);

// ---- A reader that answers every request from the fuzz input ------------

// Each request the library sends takes one answer from the input: status,
// data length, data. The frame around it is well formed (right check in the
// link's mode), so the export's own reply handling is what gets exercised.
// Serial when hid is false; HID with reports of report_length bytes.
void answer_from(Input& input, bool hid, size_t report_length);

}  // namespace kelvo::fuzz
