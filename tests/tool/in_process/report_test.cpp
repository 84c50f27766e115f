// What dirblur render reports, in process: the progress line at any terminal
// width, JSON strings, and the CPUs that the threads default to.
#include "tool/report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool/cpus.h"
#include "tool/text.h"

namespace {

TEST(Report, ProgressLineFitsEveryTerminalWidth) {
  const std::string label = "/shows/abc/seq010/sh020/plates/sh020_bg_v003.1001.exr";
  struct Case {
    int columns;
    const char* starts;  // the line's beginning
  };
  // Half of the frames fill 15 of the bar's 30 cells. Bar, count and blanks take 39 columns and
  // the label 53, so 92 fit in 200 columns but not in 80, where the label is shortened. Narrower
  // lines shrink the bar, then drop it, then cut the count.
  const std::vector<Case> cases = {
      {200, "[###############...............] 24/48 /shows"},
      {80, "[###############...............] 24/48 ..."},
      {40, "[##"},
      {12, "["},
      {7, " 24/48"},
      {3, " 2"},
      {1, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.columns);
    const std::string line = tool::progress_line(24, 48, label, k.columns);
    // The line stays shorter than the terminal, with the last column left free; at width 1 that
    // leaves an empty line.
    EXPECT_LT(static_cast<int>(line.size()), std::max(k.columns, 1)) << line;
    EXPECT_EQ(line.rfind(k.starts, 0), 0u) << line;
    // The bar's own dots match as well, as at 200 columns, but there the whole label ends the line
    // and the check still holds.
    if (line.find("...") != std::string::npos) {
      EXPECT_EQ(line.substr(line.size() - 8), label.substr(label.size() - 8));  // shortened from the left
    }
  }
  EXPECT_EQ(tool::progress_line(48, 48, "a.exr", 80), "[##############################] 48/48 a.exr");
  // 125.4 seconds are 2 x 60 + 5, with the seconds padded to two digits. From an hour on the
  // seconds are dropped: 3725 gives 1h02m.
  EXPECT_EQ(tool::progress_line(24, 48, "a.exr", 80, 125.4), "[###############...............] 24/48 2m05s left a.exr");
  EXPECT_EQ(tool::time_left_text(3725), "1h02m");
  EXPECT_EQ(tool::time_left_text(9), "9s");
}

TEST(Report, ProgressLineCountsColumnsNotBytesAndNeverCutsACharacter) {
  // Every character of the label beyond ASCII is a wide one: two columns, three bytes.
  const std::string label = "/\xe6\x92\xae\xe5\xbd\xb1/\xe3\x82\xab\xe3\x83\x83\xe3\x83\x88\xe3\x81\xae\xe7\xb4\xa0\xe6\x9d\x90.1001.exr";
  for (int columns = 1; columns <= 60; ++columns) {
    SCOPED_TRACE(columns);
    const std::string line = tool::progress_line(3, 48, label, columns, 61.0);
    int used = 0;
    // Steps by whole characters. A length of 0 marks bytes that form no character, and the ASSERT
    // then leaves the test, as `i` would otherwise stop advancing.
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t n = tool::utf8_length(line, i);
      ASSERT_GT(n, 0u) << "a character cut in " << line;
      used += n == 1 ? 1 : 2;
      i += n;
    }
    EXPECT_LT(used, std::max(columns, 1)) << line;
  }
}

TEST(Report, JsonStringsEscapeWhatJsonCannotHoldRaw) {
  struct Case {
    std::string text, json;
  };
  for (const Case& k : {Case{"out/a.png", "\"out/a.png\""}, Case{"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
                        Case{"a\nb\tc\r", "\"a\\nb\\tc\\r\""}, Case{std::string("\x1b[1m\x01", 5), "\"\\u001b[1m\\u0001\""},
                        Case{"caf\xc3\xa9", "\"caf\xc3\xa9\""},
                        // Bytes that are not UTF-8 (Latin-1, an overlong form, a surrogate,
                        // a cut sequence) as Python's surrogate escapes.
                        Case{"caf\xe9.png", "\"caf\\udce9.png\""}, Case{"\xc0\xaf", "\"\\udcc0\\udcaf\""},
                        Case{"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""}, Case{"\xe2\x82", "\"\\udce2\\udc82\""},
                        Case{"\xf0\x9f\x8e\xac", "\"\xf0\x9f\x8e\xac\""}})
    EXPECT_EQ(tool::json_string(k.text), k.json);
}

TEST(Cpus, TheAffinityMaskOrSlurmsCountWhenLower) {
  struct Case {
    int affinity;
    const char* slurm;
    int expected;
  };
  // Slurm's count applies if it is a whole number above zero and lower than the affinity; "3x" is
  // ignored, not read as 3.
  const std::vector<Case> cases = {
      {8, nullptr, 8}, {8, "2", 2},  {2, "8", 2},   {8, "0", 8},  {8, "x", 8},
      {8, "3x", 8},    {8, "", 8},   {8, "-4", 8},  {1, nullptr, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.affinity) + " " + (k.slurm ? k.slurm : "unset"));
    EXPECT_EQ(tool::usable_cpus(k.affinity, k.slurm), k.expected);
  }
  // Without arguments the result depends on the machine, so just the lower bound can be checked.
  EXPECT_GE(tool::usable_cpus(), 1);
}

}  // namespace
