// Numbered file names and frame lists, in process.
#include "tool/sequence.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tool/run_tool.h"

namespace fs = std::filesystem;

namespace {

// Checks numbered file names and frame lists through tables of inputs and expected results. A path
// is parsed into a pattern, which then either writes the name of a frame or finds the frames
// present in a folder, so writing and finding are held to the same rule. Frame lists are parsed to
// sorted numbers, written back as text and parsed again. Refused inputs are checked for their
// message as well as for the false result.
TEST(Sequence, ReadsEachPlaceholderSpellingAndWritesItsFrames) {
  struct Case {
    const char* path;
    long frame;
    const char* expected;  // the frame's file name
  };
  const std::vector<Case> cases = {
      {"shot.####.exr", 1001, "shot.1001.exr"},
      {"shot.####.exr", 7, "shot.0007.exr"},
      {"shot.####.exr", 12345, "shot.12345.exr"},  // more digits when the number needs them
      {"shot.####.exr", -1, "shot.-001.exr"},      // a sign within the width, as printf's %04d
      {"shot.%d.exr", -12, "shot.-12.exr"},
      {"shot.#.exr", 7, "shot.0007.exr"},          // a lone # stands for four
      {"shot.##.exr", 7, "shot.07.exr"},
      {"shot.%04d.exr", 42, "shot.0042.exr"},
      {"shot.%d.exr", 42, "shot.42.exr"},
      {"shot.%08d.exr", 42, "shot.00000042.exr"},
      {"shot.@@@.exr", 5, "shot.005.exr"},
      {"shot.@.exr", 5, "shot.5.exr"},
      {"plates/v#2/shot_###", 3, "plates/v#2/shot_003"},  // folders may hold anything
      {"100%_####.png", 9, "100%_0009.png"},              // a lone % is not a placeholder
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    tool::SequencePattern p;
    std::string error;
    // Stops the test here on failure, since the pattern would not be fit for the frame_path call
    // below.
    ASSERT_TRUE(tool::parse_sequence_pattern(k.path, p, error)) << error;
    EXPECT_EQ(tool::frame_path(p, k.frame), k.expected);
  }

  struct NotOne {
    const char* path;
    const char* error;  // part of the message; empty: simply no pattern
  };
  // A path without a placeholder in its file name is refused without a message, even when a folder
  // has one, as in ##/shot.png. Two placeholders are an error, whether of one spelling or mixed.
  for (const NotOne& k : {NotOne{"shot.1001.exr", ""}, NotOne{"50%.png", ""}, NotOne{"##/shot.png", ""},
                          NotOne{"shot_##_v@@.png", "more than one"}, NotOne{"a%02d_%d.png", "more than one"}}) {
    SCOPED_TRACE(k.path);
    tool::SequencePattern p;
    std::string error;
    EXPECT_FALSE(tool::parse_sequence_pattern(k.path, p, error));
    EXPECT_NE(error.find(k.error), std::string::npos) << error;
    // Searching for an empty string succeeds in any text, so the check above proves nothing for
    // these rows; the message itself must be empty.
    if (*k.error == '\0') {
      EXPECT_EQ(error, "");
    }
  }
}

TEST(Sequence, FindsOnDiskExactlyTheNamesThePatternWrites) {
  const fs::path dir = tool_test::temp_folder("dirblur-seq");
  // With an empty folder path the files below would be created in the working directory.
  ASSERT_FALSE(dir.empty());
  for (const char* name : {"shot.1002.exr", "shot.1001.exr", "shot.0099.exr", "shot.12345.exr", "shot.99.exr",
                           "shot.01001.exr", "shot.1003.png", "shot.10a1.exr", "take.1004.exr", "shot..exr"})
    std::ofstream(dir / name) << "x";
  fs::create_directory(dir / "shot.1005.exr");  // a folder is no frame

  tool::SequencePattern p;
  std::string error;
  ASSERT_TRUE(tool::parse_sequence_pattern((dir / "shot.####.exr").string(), p, error));
  // Frame 99 comes from shot.0099.exr here, as four digits are the least this pattern writes.
  // shot.99.exr is too short, and shot.01001.exr has a zero that frame 1001 would not get.
  EXPECT_EQ(tool::frames_on_disk(p), (std::vector<long>{99, 1001, 1002, 12345}));
  ASSERT_TRUE(tool::parse_sequence_pattern((dir / "shot.%d.exr").string(), p, error));
  // The same numbers, but 99 now comes from shot.99.exr: %d writes no leading zeros, so
  // shot.0099.exr no longer matches.
  EXPECT_EQ(tool::frames_on_disk(p), (std::vector<long>{99, 1001, 1002, 12345}));
  // A folder that does not exist gives an empty list; the pattern still parses.
  ASSERT_TRUE(tool::parse_sequence_pattern((dir / "missing" / "shot.####.exr").string(), p, error));
  EXPECT_TRUE(tool::frames_on_disk(p).empty());
  fs::remove_all(dir);
}

TEST(Sequence, ReadsFrameListsAndRefusesWhatIsNotOne) {
  struct Case {
    const char* text;
    std::vector<long> frames;
  };
  // A step counts from the first frame and need not land on the last: 1001-1008x3 stops at 1007,
  // since 1010 is past the end. In -5--3 the second minus separates and the third is a sign.
  const std::vector<Case> cases = {
      {"1001", {1001}},
      {"1001-1004", {1001, 1002, 1003, 1004}},
      {"1001-1008x3", {1001, 1004, 1007}},
      {"1,5,10-12", {1, 5, 10, 11, 12}},
      {"10-12,1,11", {1, 10, 11, 12}},  // ascending, each once
      {"0-0", {0}},
      {"999999999", {999999999}},
      {"-2-0", {-2, -1, 0}},  // negative frames, as oiiotool takes them
      {"-5--3,-1", {-5, -4, -3, -1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    std::vector<long> frames;
    std::string error;
    ASSERT_TRUE(tool::parse_frame_list(k.text, frames, error)) << error;
    EXPECT_EQ(frames, k.frames);
    // Written back as a list (runs as ranges), it reads as the same frames.
    std::vector<long> again;
    ASSERT_TRUE(tool::parse_frame_list(tool::frame_list_text(frames), again, error)) << tool::frame_list_text(frames);
    EXPECT_EQ(again, frames);
  }
  // Two neighbours already make a range, as 1009-1010 shows; 1007 stands alone.
  EXPECT_EQ(tool::frame_list_text({1001, 1002, 1003, 1007, 1009, 1010}), "1001-1003,1007,1009-1010");

  struct Bad {
    const char* text;
    const char* message;
  };
  // Nine digits are accepted above and ten are refused here. The last row has valid ends but spans
  // 1000000000 frames, so it meets the limit on the count instead.
  const std::vector<Bad> bad = {
      {"", "is not a frame list"},          {"1001-", "is not a frame list"},
      {"--5", "is not a frame list"},       {"1,,2", "is not a frame list"},
      {"1,2,", "is not a frame list"},      {"1-10x0", "is not a frame list"},
      {"1-10x", "is not a frame list"},     {"1.5", "is not a frame list"},
      {"1000000000", "is not a frame list"}, {"a-b", "is not a frame list"},
      {"1 - 3", "is not a frame list"},     {"20-10", "runs backwards"},
      {"0-999999999", "more than 1000000 frames"},
  };
  for (const Bad& k : bad) {
    SCOPED_TRACE(k.text);
    // Starts with a frame in it, so that the last check shows a refused list clears the result.
    std::vector<long> frames = {1};
    std::string error;
    EXPECT_FALSE(tool::parse_frame_list(k.text, frames, error));
    EXPECT_NE(error.find(k.message), std::string::npos) << error;
    EXPECT_TRUE(frames.empty());
  }
}

}  // namespace
