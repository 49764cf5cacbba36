// SPDX-License-Identifier: MIT
// The demo's parsers of files and typed text: its settings file re30.ini,
// the key files m1pas.pwd and mlpas.pwd, typed hex text and typed command
// APDUs (with the card's answer shown back). Whatever they hold, the parsers
// stay inside their buffers and give values in range.
//
// Input: byte 0 picks the parser (mod 4), byte 1 an argument (the setting
// and the value stored, the sector and key type, the count of bytes, or the
// PCB); the rest is the file's content, the typed text, or for an APDU the
// text and then, after a zero byte, the card's answer.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "demo/shell/demo_state.h"
#include "demo/shell/hex_text.h"
#include "demo/shell/ini_file.h"
#include "demo/shell/key_files.h"
#include "demo/pages/cpu_apdu.h"

using namespace kelvo::demo;
using kelvo::fuzz::Input;

namespace {

// A folder of this process's own for the files, on a memory file system
// where there is one.
const QString& work_dir() {
  static const QString dir = [] {
    std::string tmpl = (QDir("/dev/shm").exists() ? "/dev/shm" : "/tmp") + std::string("/kelvo-fuzz-XXXXXX");
    if (!::mkdtemp(tmpl.data())) std::abort();
    return QString::fromStdString(tmpl);
  }();
  return dir;
}

void put_file(const char* name, std::span<const uint8_t> content) {
  const std::string path = (work_dir() + '/' + name).toStdString();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
  ::close(fd);
}

void check(bool ok) {
  if (!ok) std::abort();
}

// One of the settings the demo reads: a number it reads fits in 32 bits.
// With bits 6 and 7 of the argument set (writes are slow), that key is then
// stored and reads back as stored, the rest of the file kept around it.
void settings(uint8_t arg, std::span<const uint8_t> content) {
  put_file("re30.ini", content);
  static const char* const kKeys[][2] = {{"COM", "port"}, {"COM", "baund"}, {"LED", "control"},
                                         {"LED", "timectl"}, {"LED", "bright"}, {"PARA", "cardtype"},
                                         {"PARA", "authmode"}, {"SAM", "cardtype"}};
  const auto& key = kKeys[arg & 7];
  const IniFile ini(QDir(work_dir()).filePath("re30.ini"));
  const auto n = ini.read_number(key[0], key[1]);
  check(!n || (*n >= -2147483648LL && *n <= 2147483647LL));
  if ((arg & 0xC0) != 0xC0) return;
  const int value = (arg >> 3) & 0x07;
  check(ini.write(key[0], key[1], QString::number(value)));
  check(ini.read_number(key[0], key[1]) == value);
}

void key_files(uint8_t arg, std::span<const uint8_t> content) {
  put_file("m1pas.pwd", content);
  if (arg & 0x80) {
    const int lines = 1 + arg % 16;
    const auto keys = read_key_file(QDir(work_dir()).filePath("m1pas.pwd"), lines);
    check(keys && static_cast<int>(keys->size()) == lines);
    return;
  }
  // A stored key is a key or a refusal, never both; a key is exactly the
  // twelve hex digits of its token.
  const StoredKey stored = stored_key_a(arg % 16, static_cast<uint8_t>((arg >> 4) & 7));
  check(stored.key.has_value() == stored.refusal.isEmpty());
  const QByteArray token(reinterpret_cast<const char*>(content.data()), static_cast<qsizetype>(content.size()));
  if (const auto key = parse_stored_key(token)) {
    check(token.size() == 12 && QByteArray(reinterpret_cast<const char*>(key->data()), 6).toHex().toUpper() ==
                                     token.toUpper());
  }
}

void typed_hex(uint8_t arg, std::span<const uint8_t> content) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(content.data()), static_cast<qsizetype>(content.size()));
  const QByteArray bytes = hex_text_to_bytes(text, arg);
  check(bytes.size() == arg);
  // Hex text of the bytes converts back to the same bytes.
  check(hex_text_to_bytes(bytes_to_hex_text(bytes), arg) == bytes);
}

void typed_apdu(uint8_t arg, std::span<const uint8_t> content) {
  const auto* chars = reinterpret_cast<const char*>(content.data());
  size_t text_end = 0;
  while (text_end < content.size() && content[text_end] != 0) ++text_end;
  const TypedApdu apdu = parse_typed_apdu(std::string_view(chars, text_end));
  if (apdu.error == TypedApduError::none) {
    check(!apdu.bytes.empty() && apdu.bytes.size() <= kMaxApduLength && 2 * apdu.bytes.size() == apdu.digits.size());
    check(contact_block(arg, apdu.bytes).size() == apdu.bytes.size() + 4);
    check(contactless_block(apdu.bytes).size() == apdu.bytes.size() + 4);
    check(upper_hex(apdu.bytes).size() == apdu.digits.size());
  } else {
    check(apdu.bytes.empty());
  }
  // The card's answer as the page shows it, and a reset answer in its
  // 64-byte buffer pre-filled with 0xAA.
  const auto answer = content.subspan(std::min(text_end + 1, content.size()));
  check(answer_line(answer).size() == 2 * answer.size() + 2);
  uint8_t reset[64];
  std::fill(std::begin(reset), std::end(reset), 0xAA);
  std::copy_n(answer.begin(), std::min(answer.size(), sizeof reset), reset);
  const size_t length = reset_answer_length(reset);
  check(length <= 62);
  check(reset_line(std::span<const uint8_t>(reset, length)).size() == 6 + 2 * length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Input in(data, size);
  const uint8_t which = in.byte() % 4, arg = in.byte();
  const auto content = in.take(in.left());
  reset_demo_state();
  demo_state().start_dir = work_dir();
  switch (which) {
    case 0: settings(arg, content); break;
    case 1: key_files(arg, content); break;
    case 2: typed_hex(arg, content); break;
    default: typed_apdu(arg, content);
  }
  return 0;
}
