#include "firmware/command_table.h"

namespace kelvo::emu {

void add_cpu_commands(CommandTable&) {}

bool insert_cpu_card(ReaderState&, const std::string&, uint32_t) { return false; }

}  // namespace kelvo::emu
