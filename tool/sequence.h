// Frame-numbered file names ("shot.####.exr") and lists of frames
// ("1001-1240x2", "1,5,10-20").
//
// A sequence pattern holds one frame-number placeholder in its file name (not
// in its folders), in any of the spellings users know:
//   shot.####.exr   one '#' per digit; a lone '#' stands for four
//   shot.@@@@.exr   one '@' per digit
//   shot.%04d.exr   printf style; "%d" has no padding
// A frame number is written with at least that many digits, zero-padded, and
// with more when it needs them (frame 12345 of "####" is "12345"). Frame
// numbers are whole numbers from -kMaxFrame to kMaxFrame; a negative one
// is written as printf's %0Nd writes it, its sign within the width (frame -1
// of "####" is "-001", as oiiotool names it).
#pragma once

#include <string>
#include <vector>

namespace tool {

constexpr long kMaxFrame = 999999999;
// The most frames that one list may name.
constexpr std::size_t kMaxFrameCount = 1000000;

struct SequencePattern {
  std::string head;  // everything before the placeholder: "out/shot."
  std::string tail;  // everything after it: ".exr"
  int digits = 4;    // the least number of digits
};

// Finds the placeholder in the file name of `path`. Returns false when the
// name holds none. A name with two placeholders is refused with a message in
// `error` (and false).
bool parse_sequence_pattern(const std::string& path, SequencePattern& pattern, std::string& error);

// The file name of one frame.
std::string frame_path(const SequencePattern& pattern, long frame);

// The frames whose files exist in the pattern's folder, in ascending order:
// names that are frame_path() of their number exactly (so "shot.1.exr" is
// not a frame of "shot.####.exr"). Hidden files count like any other. The
// names of files that hold a frame number with another padding go into
// `other_padding`, when given, by their numbers.
std::vector<long> frames_on_disk(const SequencePattern& pattern, std::vector<std::string>* other_padding = nullptr);

// Reads a frame list: items separated by commas, each a frame ("1001"), a
// range ("1001-1240", both ends included) or a range with a step
// ("1001-1240x2": 1001, 1003, ... up to 1240 at most). The frames come back
// ascending, each once. False with a message in `error` for anything else,
// a range that runs backwards, a step below 1, a frame beyond +-kMaxFrame or
// more than kMaxFrameCount frames.
bool parse_frame_list(const std::string& text, std::vector<long>& frames, std::string& error);

// Ascending frames as a frame list that parse_frame_list reads back: runs
// of consecutive frames as ranges ("1001-1003,1007").
std::string frame_list_text(const std::vector<long>& frames);

}  // namespace tool
