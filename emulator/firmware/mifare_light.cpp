#include "firmware/command_table.h"

namespace kelvo::emu {

void add_mifare_light_commands(CommandTable&) {}

bool insert_mifare_light_card(ReaderState&, const std::string&, uint32_t) { return false; }

}  // namespace kelvo::emu
