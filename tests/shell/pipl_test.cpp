#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "standalone/module.h"
#include "standalone/pipl.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/digests.h"

namespace {
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

class PiplTest : public ShellTest {
 protected:
  // The list that the module carries: on Windows its resource, elsewhere the file beside it.
  std::vector<std::uint8_t> bytes = standalone::module_pipl(host.module().path()).bytes;
};

// The byte layout: header, then each property with its key reversed, its
// length as stored and its data padded to four bytes.
TEST_F(PiplTest, HasTheTwelvePropertiesInOrderIn310Bytes) {
  vyt_test::DigestFile("pipl").add("PiPL", bytes.data(), bytes.size());
  ASSERT_EQ(bytes.size(), 310u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(u32_at(bytes, 2), 0u);
  EXPECT_EQ(u32_at(bytes, 6), 12u);

  struct Expected {
    const char* stored_key;  // as the bytes stand in the file
    std::uint32_t length;
  };
  const Expected expected[] = {{"dnik", 4},  {"eman", 20}, {"gtac", 16}, {"4668", 16}, {"RVPe", 4}, {"RVSe", 4},
                               {"REVe", 4},  {"FNIe", 2},  {"OLGe", 4},  {"2LGe", 4},  {"ANMe", 24}, {"LFea", 4}};
  std::size_t at = 10;
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.stored_key);
    ASSERT_LE(at + 16, bytes.size());
    EXPECT_EQ(std::string(bytes.begin() + long(at), bytes.begin() + long(at) + 4), "MIB8");
    EXPECT_EQ(std::string(bytes.begin() + long(at) + 4, bytes.begin() + long(at) + 8), e.stored_key);
    EXPECT_EQ(u32_at(bytes, at + 8), 0u);
    EXPECT_EQ(u32_at(bytes, at + 12), e.length);
    at += 16 + (e.length + 3) / 4 * 4;
  }
  EXPECT_EQ(at, bytes.size());
}

TEST_F(PiplTest, ContentsAsTheHostReadsThem) {
  const standalone::PiplInfo info = standalone::parse_pipl(bytes);
  EXPECT_EQ(info.kind, standalone::four_cc("eFKT"));
  EXPECT_EQ(info.name, "VYT DirectionalBlur");
  EXPECT_EQ(info.category, "VYT Plug-ins");
  EXPECT_EQ(info.entry_point, "entryPointFunc");
  EXPECT_EQ(info.match_name, "VYT Directional Blur");
  EXPECT_EQ(info.pipl_version_major, 2);
  EXPECT_EQ(info.pipl_version_minor, 0);
  EXPECT_EQ(info.spec_version_major, 13);
  EXPECT_EQ(info.spec_version_minor, 14);
  EXPECT_EQ(info.info_flags, 0);
  EXPECT_EQ(info.reserved_info, 0u);
  ASSERT_EQ(info.properties.size(), 12u);

  // The strings' padding is part of their stored data.
  const std::vector<std::uint8_t> category = info.properties[2].data;
  EXPECT_EQ(category, (std::vector<std::uint8_t>{12, 'V', 'Y', 'T', ' ', 'P', 'l', 'u', 'g', '-', 'i', 'n', 's', 0, 0, 0}));
  const std::string entry(info.properties[3].data.begin(), info.properties[3].data.end());
  EXPECT_EQ(entry, std::string("entryPointFunc\0\0", 16));
}

// The flags and version of the resource are those that Global setup reports.
TEST_F(PiplTest, MatchesGlobalSetup) {
  const standalone::PiplInfo info = standalone::parse_pipl(bytes);
  ASSERT_EQ(host.global_setup(), PF_Err_NONE);
  EXPECT_EQ(info.effect_version, host.out_data().my_version);
  EXPECT_EQ(info.out_flags, static_cast<std::uint32_t>(host.out_data().out_flags));
  EXPECT_EQ(info.out_flags2, static_cast<std::uint32_t>(host.out_data().out_flags2));
  EXPECT_EQ(info.effect_version, 0x80000u);
  EXPECT_EQ(info.out_flags, 0x06000040u);
  EXPECT_EQ(info.out_flags2, 0x08001408u);
}
}  // namespace
