#include "firmware/command_table.h"

namespace kelvo::emu {

void add_tag_commands(CommandTable&) {}

bool insert_tag_card(ReaderState&, const std::string&, uint32_t) { return false; }

}  // namespace kelvo::emu
