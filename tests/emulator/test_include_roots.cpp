// SPDX-License-Identifier: MIT
// The emulator is the other end of the link: it shares the protocol library
// with the host (and the dump file formats with the command-line tool) and
// includes nothing of the host library. Every include names its component
// from the repository root, so none can mean two files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace kelvo::emu {
namespace {

namespace fs = std::filesystem;

TEST(IncludeRoots, TheEmulatorIncludesOnlyItselfTheProtocolAndTheFileFormats) {
  const fs::path root(KELVO_SOURCE_DIR);
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  int includes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root / "emulator")) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      ++includes;
      const std::string name = m[1];
      const bool allowed = name.rfind("emulator/", 0) == 0 || name.rfind("protocol/", 0) == 0 ||
                           name.rfind("formats/", 0) == 0;
      // protocol/reader_status.h is generated from the public header.
      EXPECT_TRUE(allowed && (fs::exists(root / name) || fs::exists(fs::path(KELVO_GENERATED_DIR) / name)))
          << entry.path().string() << " includes \"" << name
          << "\", which is neither the emulator's nor the protocol's or the file formats' (from the repository root)";
    }
  }
  EXPECT_GT(includes, 50);
}

}  // namespace
}  // namespace kelvo::emu
