/*
 * Turns frame-numbered file names and frame lists into numbers and back. parse_sequence_pattern()
 * splits a path around its placeholder into a SequencePattern, from which frame_path() builds the
 * path of one frame. frames_on_disk() goes the other way: it reads a number out of each candidate
 * name and accepts it when frame_path() gives the same name again. parse_frame_list() and
 * frame_list_text() do the like for lists. Both readers of numbers rely on parse_frame(), whose
 * limit of nine digits keeps the later arithmetic within a long.
 */
#include "tool/sequence.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <utility>

#include "tool/io/image_io.h"

namespace fs = std::filesystem;

namespace tool {
namespace {

bool all_digits(const std::string& s) {
  // The cast matters: isdigit() is undefined for negative values, which a char of a non-ASCII name
  // can have.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A whole number of at most nine digits (kMaxFrame has nine), with a minus
// sign before them when it is negative.
bool parse_frame(const std::string& text, long& frame) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  // Checking first means std::stol cannot throw below: there is at least one digit, and nine
  // digits fit even a 32-bit long. A lone "-" fails here, and `frame` is left as it was.
  if (!all_digits(digits) || digits.size() > 9) return false;
  frame = negative ? -std::stol(digits) : std::stol(digits);
  return true;
}

// A placeholder found in a file name: where it starts, how long it is and
// the least number of digits it asks for.
struct Placeholder {
  std::size_t at = 0, length = 0;
  int digits = 0;
};

std::vector<Placeholder> placeholders(const std::string& name) {
  std::vector<Placeholder> found;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c == '#' || c == '@') {
      std::size_t j = i;
      while (j < name.size() && name[j] == c) ++j;
      const int run = static_cast<int>(j - i);
      // A run of one character is one placeholder, so "##@@" holds two. A lone '#' asks for 4
      // digits, but a lone '@' for 1.
      found.push_back({i, j - i, c == '#' && run == 1 ? 4 : run});
      i = j;
    } else if (c == '%') {
      // "%d" or "%0Nd" (N of one or two digits).
      std::size_t j = i + 1;
      int digits = 1;
      if (j < name.size() && name[j] == '0') {
        std::size_t k = j + 1;
        while (k < name.size() && k < j + 3 && std::isdigit(static_cast<unsigned char>(name[k]))) ++k;
        // For "%04d", k stops at the 'd', digits becomes 4 and the length is 4. "%0d" has no digit
        // after the zero, so j stays on the '0' and the test for 'd' fails; "%00d" fails because
        // its width is 0.
        if (k > j + 1) {
          digits = std::stoi(name.substr(j + 1, k - j - 1));
          j = k;
        }
      }
      if (j < name.size() && name[j] == 'd' && digits >= 1) {
        found.push_back({i, j + 1 - i, digits});
        i = j + 1;
      } else {
        // Passes over the '%' alone, so a placeholder right after it, as in "%##", is still found.
        ++i;
      }
    } else {
      ++i;
    }
  }
  return found;
}

}  // namespace

bool parse_sequence_pattern(const std::string& path, SequencePattern& pattern, std::string& error) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::vector<Placeholder> found = placeholders(path.substr(name_start));
  // `error` is not touched here, so a caller that passes it in empty can tell a name without a
  // placeholder from a refused one.
  if (found.empty()) return false;
  if (found.size() > 1) {
    error = shown_name(path) + ": the name holds more than one frame-number placeholder";
    return false;
  }
  const Placeholder& p = found[0];
  // Positions count from the start of the name, so name_start is added. In "out/shot.####.exr" it
  // is 4 and p.at is 5: the head is the first 9 characters and the tail starts at 13.
  pattern.head = path.substr(0, name_start + p.at);
  pattern.tail = path.substr(name_start + p.at + p.length);
  pattern.digits = p.digits;
  return true;
}

std::string frame_path(const SequencePattern& pattern, long frame) {
  // As printf's %0Nd writes it: a minus sign counts toward the width.
  std::string number = std::to_string(frame < 0 ? -frame : frame);
  // Frame -1 with 4 digits has width 3, giving "001" and then "-001". `digits` must be at least 1,
  // or the unsigned subtraction would wrap.
  const std::size_t width = static_cast<std::size_t>(pattern.digits) - (frame < 0 ? 1 : 0);
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  return pattern.head + (frame < 0 ? "-" : "") + number + pattern.tail;
}

std::vector<long> frames_on_disk(const SequencePattern& pattern, std::vector<std::string>* other_padding) {
  const std::size_t slash = pattern.head.find_last_of('/');
  // Keeps the slash, so that a pattern directly under "/" reads "/" and not an empty path.
  const std::string folder = slash == std::string::npos ? "." : pattern.head.substr(0, slash + 1);
  const std::string name_head = slash == std::string::npos ? pattern.head : pattern.head.substr(slash + 1);
  std::vector<long> frames;
  std::vector<std::pair<long, std::string>> others;
  std::error_code ec;
  // The error_code forms do not throw: a folder that cannot be opened gives no frames, and an
  // error midway ends the scan with those found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Leaves at least one character for the number and keeps head and tail from matching the same
    // characters.
    if (name.size() <= name_head.size() + pattern.tail.size()) continue;
    if (name.compare(0, name_head.size(), name_head) != 0) continue;
    if (name.compare(name.size() - pattern.tail.size(), pattern.tail.size(), pattern.tail) != 0) continue;
    long frame = 0;
    const std::string digits = name.substr(name_head.size(), name.size() - name_head.size() - pattern.tail.size());
    if (!parse_frame(digits, frame)) continue;
    std::error_code file_ec;
    if (!it->is_regular_file(file_ec)) continue;
    SequencePattern bare = pattern;
    bare.head = name_head;
    // Writing the number back tests the padding: "shot.1.exr" gives 1, but "####" writes
    // "shot.0001.exr", so the name goes to the others. The bare pattern has no folder, as the
    // names here have none.
    if (frame_path(bare, frame) != name) {
      others.emplace_back(frame, name);
      continue;
    }
    frames.push_back(frame);
  }
  std::sort(frames.begin(), frames.end());
  std::sort(others.begin(), others.end());
  // Appends without clearing what the caller's list already holds.
  if (other_padding != nullptr)
    for (auto& [unused, name] : others) other_padding->push_back(std::move(name));
  return frames;
}

bool parse_frame_list(const std::string& text, std::vector<long>& frames, std::string& error) {
  frames.clear();
  // Empties `frames` on refusal, so a caller does not see the items read before the bad one.
  auto refuse = [&](const std::string& why) {
    error = "--frames: '" + shown_name(text) + "' " + why;
    frames.clear();
    return false;
  };
  const char* form =
      "is not a frame list (e.g. 1001-1240, 1001-1240x2, 1,5,10-20 or -2-0; frames from -999999999 to 999999999)";
  if (text.empty()) return refuse(form);
  std::istringstream items(text);
  std::size_t count = 0;
  for (std::string item; std::getline(items, item, ',');) {
    long first = 0, last = 0, step = 1;
    // In "-2-0" the search from position 1 finds the dash at 2, giving -2 and 0. An empty item
    // finds none and is refused by parse_frame.
    const std::size_t dash = item.find('-', 1);  // not the sign of the first frame
    if (dash == std::string::npos) {
      if (!parse_frame(item, first)) return refuse(form);
      last = first;
    } else {
      std::string end = item.substr(dash + 1);
      const std::size_t x = end.find('x');
      if (x != std::string::npos) {
        if (!parse_frame(end.substr(x + 1), step) || step < 1) return refuse(form);
        end = end.substr(0, x);
      }
      if (!parse_frame(item.substr(0, dash), first) || !parse_frame(end, last)) return refuse(form);
      if (last < first) return refuse("runs backwards (" + std::to_string(first) + " to " + std::to_string(last) + ")");
    }
    // For 1001-1240x2 this is 239 / 2 + 1 = 120 frames, the last being 1239. The limit is tested
    // before the frames are added, so a huge range takes no memory. Frames named twice count twice
    // here.
    count += static_cast<std::size_t>((last - first) / step + 1);
    if (count > kMaxFrameCount) return refuse("names more than " + std::to_string(kMaxFrameCount) + " frames");
    for (long f = first; f <= last; f += step) frames.push_back(f);
  }
  // getline yields no empty item after a final comma, so the loop cannot notice it.
  if (text.back() == ',') return refuse(form);
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return true;
}

std::string frame_list_text(const std::vector<long>& frames) {
  std::string text;
  for (std::size_t i = 0; i < frames.size();) {
    // Needs ascending frames without repeats. j moves to the end of the run that starts at i, so
    // 1001, 1002, 1003, 1007 becomes "1001-1003,1007". No frames give an empty text, which
    // parse_frame_list refuses.
    std::size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    if (!text.empty()) text += ",";
    text += std::to_string(frames[i]);
    if (j > i) text += "-" + std::to_string(frames[j]);
    i = j + 1;
  }
  return text;
}

}  // namespace tool
