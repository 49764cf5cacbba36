// SPDX-License-Identifier: MIT
// APDUs to the contactless CPU card (ISO 14443-4) or to a contact slot
// (T=1 blocks to the CPU card slot or SAM slots 0..3).
#include <iostream>
#include <nlohmann/json.hpp>

#include <memory>
#include "commands.h"
#include "kelvo_L.h"

namespace kelvo::tool {
namespace {

constexpr std::size_t kReplySize = 256;

// "SW1SW2 DATA" of an answer.
std::string answer_text(const std::vector<uint8_t>& a) {
  if (a.size() < 2) return hex(a);
  return hex(a.data() + a.size() - 2, 2) + " " + hex(a.data(), a.size() - 2);
}

int run_apdu(const Options& o, const std::vector<std::string>& texts, const std::string& slot) {
  std::vector<std::vector<uint8_t>> apdus;
  for (const std::string& t : texts) {
    const auto b = parse_hex(t, t.size() / 2);
    if (!b || b->empty() || b->size() > 246) return report(Failure{kUsage, "an APDU is 1..246 bytes of hex: " + t});
    apdus.push_back(*b);
  }
  int sam = -1;
  if (slot.size() == 4 && slot.rfind("sam", 0) == 0 && slot[3] >= '0' && slot[3] <= '3')
    sam = slot[3] - '0';
  else if (slot != "cpu" && slot != "contact")
    return report(Failure{kUsage, "unknown slot " + slot});

  Session s;
  if (auto f = s.open(o)) return report(*f);
  const int32_t h = s.handle();
  uint8_t reply[kReplySize] = {};
  int16_t r = slot == "cpu"       ? rf_pro_rst(h, reply)
              : slot == "contact" ? rf_cpu_rst(h, 1, reply)
                                  : rf_sam_sel_rst(h, static_cast<uint8_t>(sam), 1, reply);
  if (r != 0) return report(failure(r, "reset of the " + slot + " card"));
  uint8_t pcb = 0;
  nlohmann::json answers = nlohmann::json::array();
  for (const auto& apdu : apdus) {
    std::vector<uint8_t> block;
    std::vector<uint8_t> answer;
    if (slot == "cpu") {
      block = {0, 0, 0, static_cast<uint8_t>(apdu.size())};
      block.insert(block.end(), apdu.begin(), apdu.end());
      r = rf_pro_trn(h, block.data(), reply);
      if (r == 0) answer.assign(reply + 4, reply + 4 + std::min<std::size_t>(reply[3], kReplySize - 4));
    } else {
      block = {0, pcb, static_cast<uint8_t>(apdu.size())};
      block.insert(block.end(), apdu.begin(), apdu.end());
      uint8_t lrc = 0;
      for (uint8_t byte : block) lrc ^= byte;
      block.push_back(lrc);
      r = slot == "contact" ? rf_cpu_trn(h, block.data(), reply)
                            : rf_sam_sel_trn(h, static_cast<uint8_t>(sam), block.data(), reply);
      if (r == 0) {
        pcb = static_cast<uint8_t>(reply[1] ^ 0x40);
        answer.assign(reply + 3, reply + 3 + std::min<std::size_t>(reply[2], kReplySize - 3));
      }
    }
    if (r != 0) return report(failure(r, "APDU " + hex(apdu)));
    if (o.json)
      answers.push_back({{"apdu", hex(apdu)}, {"answer", hex(answer)}});
    else
      std::cout << answer_text(answer) << "\n";
  }
  if (o.json) std::cout << answers.dump(2) << "\n";
  return kOk;
}

}  // namespace

void add_apdu_command(CLI::App& app, Context& c) {
  struct Choice {
    std::vector<std::string> apdus;
    std::string slot = "cpu";
  };
  auto ch = std::make_shared<Choice>();
  auto* apdu = app.add_subcommand("apdu", "APDUs to a CPU card; prints SW1SW2 DATA per APDU");
  apdu->add_option("HEX", ch->apdus, "the APDUs")->required();
  apdu->add_option("--slot", ch->slot, "cpu (contactless, default), contact, sam0..sam3")
      ->check(CLI::IsMember({"cpu", "contact", "sam0", "sam1", "sam2", "sam3"}));
  apdu->callback([&c, ch] { c.action = [&c, ch] { return run_apdu(c.options, ch->apdus, ch->slot); }; });
}

}  // namespace kelvo::tool
