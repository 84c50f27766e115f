// What dirblur render reports, in process: the progress line at any terminal
// width, JSON strings, and the CPUs that the threads default to.
#include "tool/report.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool/cpus.h"
#include "tool/text.h"

namespace {

// Checks, from tables of cases and without running the tool, the text helpers behind the report
// and the choice of a thread count. The functions get their width, text or CPU counts as
// arguments, so results do not depend on the terminal or machine; only the last check asks the
// real machine.
TEST(Report, ProgressLineFitsEveryTerminalWidth) {
  const std::string label = "/shows/abc/seq010/sh020/plates/sh020_bg_v003.1001.exr";
  struct Case {
    int columns;
    const char* starts;  // the line's beginning
  };
  // Half of 30 cells gives 15 marks. Bar, count and spaces take 39 characters and the label 53, so
  // 92 fit in 200 columns, but 80 force a shortened label. At 7 columns only the count is left.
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
    // Strictly shorter than the width, leaving the last column free; max() lets one column hold an
    // empty line.
    EXPECT_LT(static_cast<int>(line.size()), std::max(k.columns, 1)) << line;
    EXPECT_EQ(line.rfind(k.starts, 0), 0u) << line;
    if (line.find("...") != std::string::npos) {
      EXPECT_EQ(line.substr(line.size() - 8), label.substr(label.size() - 8));  // shortened from the left
    }
  }
  EXPECT_EQ(tool::progress_line(48, 48, "a.exr", 80), "[##############################] 48/48 a.exr");
}

TEST(Report, JsonStringsEscapeWhatJsonCannotHoldRaw) {
  struct Case {
    std::string text, json;
  };
  // The length 5 is explicit and counts the escape character and the final control character.
  // UTF-8 bytes pass unchanged.
  for (const Case& k : {Case{"out/a.png", "\"out/a.png\""}, Case{"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
                        Case{"a\nb\tc\r", "\"a\\nb\\tc\\r\""}, Case{std::string("\x1b[1m\x01", 5), "\"\\u001b[1m\\u0001\""},
                        Case{"caf\xc3\xa9", "\"caf\xc3\xa9\""}})
    EXPECT_EQ(tool::json_string(k.text), k.json);
}

TEST(Cpus, TheAffinityMaskOrSlurmsCountWhenLower) {
  struct Case {
    int affinity;
    const char* slurm;
    int expected;
  };
  // A null pointer means the variable is unset. Zero, negative, empty or partly numeric text such
  // as "3x" is ignored, leaving the affinity count.
  const std::vector<Case> cases = {
      {8, nullptr, 8}, {8, "2", 2},  {2, "8", 2},   {8, "0", 8},  {8, "x", 8},
      {8, "3x", 8},    {8, "", 8},   {8, "-4", 8},  {1, nullptr, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.affinity) + " " + (k.slurm ? k.slurm : "unset"));
    EXPECT_EQ(tool::usable_cpus(k.affinity, k.slurm), k.expected);
  }
  EXPECT_GE(tool::usable_cpus(), 1);
}

}  // namespace
