#include "firmware/command_table.h"

namespace kelvo::emu {

void add_device_commands(CommandTable&) {}

void init_device(ReaderState&) {}

}  // namespace kelvo::emu
