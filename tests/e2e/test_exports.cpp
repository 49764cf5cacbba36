// SPDX-License-Identifier: MIT
// What the shared library shows: its dynamic symbols, the export list and
// the header agree; and the header serves a C program.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

extern "C" int c_api_smoke(void);

namespace kelvo::e2e {
namespace {

using Names = std::set<std::string>;

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Defined dynamic symbols of the library, version suffixes dropped.
Names dynamic_symbols(const char* library) {
  Names names;
  const std::string cmd = std::string("nm -D --defined-only '") + library + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string field, name;
    while (fields >> field) name = field;  // the name is the last field
    if (const auto at = name.find('@'); at != std::string::npos) name.resize(at);
    if (!name.empty()) names.insert(name);
  }
  EXPECT_EQ(::pclose(pipe), 0) << cmd;
  return names;
}

// Names between "global:" and "local:" in the version script.
Names export_map(const std::string& map) {
  Names names;
  const auto begin = map.find("global:");
  const auto end = map.find("local:");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return names;
  const std::string globals = map.substr(begin + 7, end - begin - 7);
  const std::regex entry(R"(([A-Za-z_]\w*)\s*;)");
  for (std::sregex_iterator it(globals.begin(), globals.end(), entry), last; it != last; ++it)
    names.insert((*it)[1]);
  return names;
}

// Functions declared with KELVO_API; preprocessor lines are skipped.
Names header_functions(const std::string& header) {
  Names names;
  const std::regex declaration(R"(^\s*KELVO_API\s[^(;]*?\b([A-Za-z_]\w*)\s*\()");
  std::istringstream lines(header);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, declaration)) names.insert(m[1]);
  }
  return names;
}

TEST(Exports, SymbolsMapAndHeaderAgree) {
  const Names symbols = dynamic_symbols(KELVO_LIB_PATH);
  const Names map = export_map(read_file(KELVO_EXPORT_MAP));
  const Names header = header_functions(read_file(KELVO_HEADER));
  ASSERT_FALSE(map.empty());
  EXPECT_TRUE(map.count("OpenUSB") && map.count("rf_card"));
  EXPECT_EQ(symbols, map);
  EXPECT_EQ(header, map);
  // The reader's 179 names, and this library's additions, all prefixed kelvo_.
  Names additions;
  for (const std::string& name : symbols)
    if (name.rfind("kelvo_", 0) == 0) additions.insert(name);
  EXPECT_EQ(symbols.size() - additions.size(), 179u);
  EXPECT_EQ(additions, (Names{"kelvo_last_os_error", "kelvo_link_name", "kelvo_list", "kelvo_open", "kelvo_status_kind",
                             "kelvo_status_name",
                             "kelvo_strerror", "kelvo_version"}));
}

TEST(Exports, HeaderServesAProgramInC) { EXPECT_EQ(c_api_smoke(), 0); }

}  // namespace
}  // namespace kelvo::e2e
