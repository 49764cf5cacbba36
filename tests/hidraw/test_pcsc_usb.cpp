// SPDX-License-Identifier: MIT
// The PC/SC driver given a USB reader by pcscd's hot-plug name: it reaches
// the reader's hidraw node through the fake sysfs tree and answers PC/SC.
#include <dlfcn.h>

extern "C" {
#include <PCSC/ifdhandler.h>
}

#include "hidraw_fixture.h"

namespace kelvo::test {
namespace {

// The driver, loaded as pcscd loads it.
struct Driver {
  // RTLD_NOW makes an unresolved symbol fail the load here and not at a later call; RTLD_LOCAL
  // keeps the driver's symbols from serving other libraries.
  Driver() : handle(::dlopen(KELVO_IFD_PATH, RTLD_NOW | RTLD_LOCAL)) {
    // No dlsym follows a failed load, so dlerror() in the test still tells why dlopen failed.
    if (!handle) return;
    create = reinterpret_cast<decltype(create)>(::dlsym(handle, "IFDHCreateChannelByName"));
    close = reinterpret_cast<decltype(close)>(::dlsym(handle, "IFDHCloseChannel"));
    power = reinterpret_cast<decltype(power)>(::dlsym(handle, "IFDHPowerICC"));
    transmit = reinterpret_cast<decltype(transmit)>(::dlsym(handle, "IFDHTransmitToICC"));
  }
  ~Driver() {
    if (handle) ::dlclose(handle);
  }
  void* handle;
  RESPONSECODE (*create)(DWORD, LPSTR) = nullptr;
  RESPONSECODE (*close)(DWORD) = nullptr;
  RESPONSECODE (*power)(DWORD, DWORD, PUCHAR, PDWORD) = nullptr;
  RESPONSECODE (*transmit)(DWORD, SCARD_IO_HEADER, PUCHAR, DWORD, PUCHAR, PDWORD, PSCARD_IO_HEADER) = nullptr;
};

TEST_F(Hidraw, ThePcscDriverOpensAUsbReaderByPcscdsName) {
  EmulatedReader other(0x0A0A0A0A), reader(0x0B0B0B0B);
  // Both readers have a card, so only the bus and device numbers in the name can pick the right
  // one: 002/009 is bus 2, device 9, at hidraw3.
  tree().add_reader(0, other.side, {.bus = 1, .device = 4});
  tree().add_reader(3, reader.side, {.bus = 2, .device = 9});
  Driver d;
  ASSERT_NE(d.handle, nullptr) << ::dlerror();
  char name[] = "usb:10c4/82cd:libudev:0:/dev/bus/usb/002/009";
  char none[] = "usb:10c4/82cd:libudev:0:/dev/bus/usb/002/010";
  // No node has device number 10 on bus 2, so the open must fail although two readers are present.
  EXPECT_EQ(d.create(0x10000, none), IFD_NO_SUCH_DEVICE);
  ASSERT_EQ(d.create(0, name), IFD_SUCCESS);
  UCHAR atr[MAX_ATR_SIZE];
  // Holds the buffer's size going in and the ATR's length coming out.
  DWORD atr_length = sizeof atr;
  ASSERT_EQ(d.power(0, IFD_POWER_UP, atr, &atr_length), IFD_SUCCESS);
  EXPECT_EQ(atr_length, 20u);
  // The PC/SC Get Data command for the card's UID; the last byte, 0, asks for its full length.
  UCHAR get_uid[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
  UCHAR answer[32];
  DWORD answer_length = sizeof answer;
  SCARD_IO_HEADER send{SCARD_PROTOCOL_T1, 8};
  ASSERT_EQ(d.transmit(0, send, get_uid, sizeof get_uid, answer, &answer_length, nullptr), IFD_SUCCESS);
  // Four UID bytes, then the status 90 00 for success; the other reader's card would give 0A
  // bytes.
  EXPECT_EQ(std::vector<uint8_t>(answer, answer + answer_length),
            (std::vector<uint8_t>{0x0B, 0x0B, 0x0B, 0x0B, 0x90, 0x00}));  // the reader on 002/009
  EXPECT_EQ(d.close(0), IFD_SUCCESS);
}

}  // namespace
}  // namespace kelvo::test
