// SPDX-License-Identifier: MIT
// ifd-kelvo: the pcsc-lite driver (IFD handler) of the reader. pcscd opens
// each slot of a reader as a logical unit: the reader's number in the high
// 16 bits, the slot's in the low ones. Each reader has its own lock, link
// and key slots; pcscd may call for different readers at the same time.
extern "C" {  // pcsc-lite's driver header declares no linkage of its own
#include <PCSC/ifdhandler.h>
#include <PCSC/reader.h>
}

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kelvo_L.h"
#include "pcsc/control.h"
#include "pcsc/device_name.h"
#include "pcsc/slots.h"

using namespace kelvo::pcsc;

namespace {

constexpr auto kReopenEvery = std::chrono::seconds(1);
constexpr uint8_t kMaxReaders = 16;

struct Reader {
  std::mutex lock;
  std::string path;
  int32_t handle = 0;  // 0: the link was lost, to be opened again
  std::chrono::steady_clock::time_point next_open{};
  unsigned channels = 0;  // slots pcscd has open, one bit each
  KeySlots keys;
  std::array<std::unique_ptr<Slot>, kSlotCount> slots;

  Reader(std::string p, int32_t h) : path(std::move(p)), handle(h) {
    for (int i = 0; i < kSlotCount; ++i) slots[static_cast<size_t>(i)] = make_slot(i, keys);
  }
  ~Reader() {
    if (handle > 0) CloseUSB(handle);
  }
};

// Left alive at exit: the library's own state may be gone by then, and
// pcscd closes every channel before it unloads the driver.
std::mutex g_readers_lock;
std::map<DWORD, std::shared_ptr<Reader>>& g_readers = *new std::map<DWORD, std::shared_ptr<Reader>>;

DWORD reader_number(DWORD lun) { return lun >> 16; }
size_t slot_number(DWORD lun) { return lun & 0xFFFF; }

struct Unit {
  std::shared_ptr<Reader> reader;
  Slot* slot = nullptr;
};

Unit find(DWORD lun) {
  std::lock_guard<std::mutex> hold(g_readers_lock);
  const auto it = g_readers.find(reader_number(lun));
  if (it == g_readers.end() || slot_number(lun) >= kSlotCount) return {};
  return {it->second, it->second->slots[slot_number(lun)].get()};
}

// The reader's link, opened again (at most once a second) after it was
// lost: the reader unplugged and back, or its program restarted.
bool linked(Reader& r) {
  if (r.handle > 0) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < r.next_open) return false;
  r.next_open = now + kReopenEvery;
  const int32_t h = kelvo_open(r.path.c_str());
  if (h <= 0) return false;
  r.handle = h;
  return true;
}

void lose_link(Reader& r) {
  if (r.handle > 0) CloseUSB(r.handle);
  r.handle = 0;
  r.next_open = {};
  for (auto& s : r.slots) s->forget();
}

RESPONSECODE create(DWORD lun, const std::string& device_name) {
  if (slot_number(lun) >= kSlotCount) return IFD_COMMUNICATION_ERROR;
  const std::string path = reader_path(device_name);
  const bool usb = device_name.rfind("usb:", 0) == 0;
  if (path.empty()) return IFD_NO_SUCH_DEVICE;
  {
    std::lock_guard<std::mutex> hold(g_readers_lock);
    if (const auto it = g_readers.find(reader_number(lun)); it != g_readers.end()) {
      // Another slot of a reader already open.
      if (it->second->path != path) return IFD_COMMUNICATION_ERROR;
      it->second->channels |= 1u << slot_number(lun);
      return IFD_SUCCESS;
    }
  }
  const int32_t h = kelvo_open(path.c_str());
  // On USB a device of these ids without the reader's HID interface is
  // not this driver's.
  if (h <= 0) return usb ? IFD_NO_SUCH_DEVICE : IFD_COMMUNICATION_ERROR;
  auto reader = std::make_shared<Reader>(path, h);
  reader->channels = 1u << slot_number(lun);
  std::lock_guard<std::mutex> hold(g_readers_lock);
  g_readers[reader_number(lun)] = std::move(reader);
  return IFD_SUCCESS;
}

bool put(PDWORD length, PUCHAR value, const void* data, size_t size) {
  if (!length || !value || *length < size) return false;
  std::memcpy(value, data, size);
  *length = static_cast<DWORD>(size);
  return true;
}

RESPONSECODE capability(DWORD lun, DWORD tag, PDWORD length, PUCHAR value) {
  const auto one = [&](uint8_t v) { return put(length, value, &v, 1) ? IFD_SUCCESS : IFD_ERROR_INSUFFICIENT_BUFFER; };
  switch (tag) {
    case TAG_IFD_SLOTS_NUMBER: return one(kSlotCount);
    case TAG_IFD_SIMULTANEOUS_ACCESS: return one(kMaxReaders);
    case TAG_IFD_THREAD_SAFE: return one(1);       // readers in parallel
    case TAG_IFD_SLOT_THREAD_SAFE: return one(0);  // the slots of a reader share its link
    case TAG_IFD_ATR:
    case SCARD_ATTR_ATR_STRING: {
      const Unit u = find(lun);
      if (!u.slot) return IFD_COMMUNICATION_ERROR;
      std::lock_guard<std::mutex> hold(u.reader->lock);
      const Bytes& atr = u.slot->atr();
      return put(length, value, atr.data(), atr.size()) ? IFD_SUCCESS : IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    case SCARD_ATTR_VENDOR_NAME: {
      static const char kVendor[] = "kelvo";
      return put(length, value, kVendor, sizeof kVendor) ? IFD_SUCCESS : IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    default:
      return IFD_ERROR_TAG;
  }
}

RESPONSECODE power(DWORD lun, DWORD action, PUCHAR atr, PDWORD atr_length) {
  const Unit u = find(lun);
  if (!u.slot || !atr_length) return IFD_COMMUNICATION_ERROR;
  const DWORD room = *atr_length;
  *atr_length = 0;
  std::lock_guard<std::mutex> hold(u.reader->lock);
  Reader& r = *u.reader;
  if (action == IFD_POWER_DOWN) {
    if (r.handle > 0) u.slot->power_down(r.handle);
    else u.slot->forget();
    return IFD_SUCCESS;
  }
  if (action != IFD_POWER_UP && action != IFD_RESET) return IFD_NOT_SUPPORTED;
  if (!linked(r)) return IFD_COMMUNICATION_ERROR;
  if (u.slot->powered()) u.slot->power_down(r.handle);
  switch (u.slot->power_up(r.handle)) {
    case Outcome::ok: break;
    case Outcome::no_card: return IFD_ERROR_POWER_ACTION;
    case Outcome::link_lost: lose_link(r); return IFD_COMMUNICATION_ERROR;
  }
  const Bytes& a = u.slot->atr();
  if (!atr || a.size() > room || a.size() > MAX_ATR_SIZE) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(atr, a.data(), a.size());
  *atr_length = static_cast<DWORD>(a.size());
  return IFD_SUCCESS;
}

RESPONSECODE transmit(DWORD lun, const SCARD_IO_HEADER& send, PUCHAR tx, DWORD tx_length, PUCHAR rx,
                      PDWORD rx_length, PSCARD_IO_HEADER received) {
  const Unit u = find(lun);
  if (!u.slot || !tx || !rx || !rx_length) return IFD_COMMUNICATION_ERROR;
  const DWORD room = *rx_length;
  *rx_length = 0;
  std::lock_guard<std::mutex> hold(u.reader->lock);
  Reader& r = *u.reader;
  if (!linked(r)) return IFD_COMMUNICATION_ERROR;
  Bytes response;
  switch (u.slot->transmit(r.handle, std::span<const uint8_t>(tx, tx_length), response)) {
    case Outcome::ok: break;
    case Outcome::no_card: return IFD_ICC_NOT_PRESENT;
    case Outcome::link_lost: lose_link(r); return IFD_COMMUNICATION_ERROR;
  }
  if (response.size() > room) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(rx, response.data(), response.size());
  *rx_length = static_cast<DWORD>(response.size());
  if (received) received->Protocol = send.Protocol;
  return IFD_SUCCESS;
}

RESPONSECODE presence(DWORD lun) {
  const Unit u = find(lun);
  if (!u.slot) return IFD_COMMUNICATION_ERROR;
  std::lock_guard<std::mutex> hold(u.reader->lock);
  Reader& r = *u.reader;
  if (!linked(r)) return IFD_ICC_NOT_PRESENT;
  switch (u.slot->present(r.handle)) {
    case Outcome::ok: return IFD_ICC_PRESENT;
    case Outcome::no_card: return IFD_ICC_NOT_PRESENT;
    case Outcome::link_lost: lose_link(r); return IFD_ICC_NOT_PRESENT;
  }
  return IFD_ICC_NOT_PRESENT;
}

RESPONSECODE control(DWORD lun, DWORD code, PUCHAR tx, DWORD tx_length, PUCHAR rx, DWORD rx_length,
                     LPDWORD returned) {
  if (!returned) return IFD_COMMUNICATION_ERROR;
  *returned = 0;
  if (code == CM_IOCTL_GET_FEATURE_REQUEST) return IFD_SUCCESS;  // no PC/SC part 10 features
  if (code != kEscapeCode) return IFD_ERROR_NOT_SUPPORTED;
  const Unit u = find(lun);
  if (!u.slot) return IFD_COMMUNICATION_ERROR;
  std::lock_guard<std::mutex> hold(u.reader->lock);
  Reader& r = *u.reader;
  if (!linked(r)) return IFD_COMMUNICATION_ERROR;
  Bytes answer;
  const EscapeResult e = run_escape(r.handle, std::span<const uint8_t>(tx, tx ? tx_length : 0), answer);
  if (e == EscapeResult::unknown) return IFD_ERROR_NOT_SUPPORTED;
  if (e == EscapeResult::link_lost) lose_link(r);
  if (e != EscapeResult::ok) return IFD_COMMUNICATION_ERROR;
  if (!rx || answer.size() > rx_length) return IFD_ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(rx, answer.data(), answer.size());
  *returned = static_cast<DWORD>(answer.size());
  return IFD_SUCCESS;
}

// No exception leaves the driver: memory running out fails the call.
template <typename F>
RESPONSECODE guarded(F f) {
  try {
    return f();
  } catch (...) {
    return IFD_COMMUNICATION_ERROR;
  }
}

}  // namespace

#define IFD_EXPORT extern "C" __attribute__((visibility("default")))

IFD_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
  if (!DeviceName) return IFD_COMMUNICATION_ERROR;
  return guarded([&] { return create(Lun, DeviceName); });
}

// Without a DEVICENAME, reader.conf's CHANNELID n is the serial port
// /dev/ttyS(n-1).
IFD_EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
  if (Channel < 1 || Channel > 32) return IFD_NO_SUCH_DEVICE;
  return guarded([&] { return create(Lun, "/dev/ttyS" + std::to_string(Channel - 1)); });
}

IFD_EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun) {
  return guarded([&] {
    std::shared_ptr<Reader> last;
    {
      std::lock_guard<std::mutex> hold(g_readers_lock);
      const auto it = g_readers.find(reader_number(Lun));
      if (it == g_readers.end()) return IFD_SUCCESS;
      it->second->channels &= ~(1u << slot_number(Lun));
      if (it->second->channels != 0) return IFD_SUCCESS;
      last = std::move(it->second);
      g_readers.erase(it);
    }
    // The last slot closed: cards powered down, the link closed.
    std::lock_guard<std::mutex> hold(last->lock);
    if (last->handle > 0)
      for (auto& s : last->slots)
        if (s->powered()) s->power_down(last->handle);
    return IFD_SUCCESS;
  });
}

IFD_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
  return guarded([&] { return capability(Lun, Tag, Length, Value); });
}

IFD_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) { return IFD_ERROR_TAG; }

// Every card is reached in blocks the reader carries: either protocol name
// is taken.
IFD_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
  return guarded([&] {
    if (!find(Lun).slot) return IFD_COMMUNICATION_ERROR;
    return Protocol == SCARD_PROTOCOL_T0 || Protocol == SCARD_PROTOCOL_T1 ? IFD_SUCCESS : IFD_PROTOCOL_NOT_SUPPORTED;
  });
}

IFD_EXPORT RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
  return guarded([&] { return power(Lun, Action, Atr, AtrLength); });
}

IFD_EXPORT RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer, DWORD TxLength,
                                          PUCHAR RxBuffer, PDWORD RxLength, PSCARD_IO_HEADER RecvPci) {
  return guarded([&] { return transmit(Lun, SendPci, TxBuffer, TxLength, RxBuffer, RxLength, RecvPci); });
}

IFD_EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun) {
  return guarded([&] { return presence(Lun); });
}

IFD_EXPORT RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                                    PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
  return guarded([&] { return control(Lun, dwControlCode, TxBuffer, TxLength, RxBuffer, RxLength, pdwBytesReturned); });
}
