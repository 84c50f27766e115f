/*
 * Builds the text that a render shows on stderr and the JSON summary of its results. Threads call
 * starting() and finished() on one ShotReport; finished() stores the result, prints a message
 * where status and style call for one, and has draw() paint the bar again through progress_line().
 * Messages go through say(), which calls end() first so that they do not land on the bar's row.
 * One recursive mutex guards the shared state, because these methods call one another while
 * holding it. A frame that renders needs starting() before finished(), since the time left is
 * measured from the first start.
 */
#include "tool/report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "tool/io/image_io.h"
#include "tool/sequence.h"
#include "tool/text.h"

namespace tool {

// A descriptor that is no terminal makes the ioctl fail, and a terminal may report zero columns;
// both cases fall through to COLUMNS. atoi gives 0 for text that starts with no number, so such a
// value ends at 80.
int terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int c = std::atoi(columns);
    if (c > 0) return c;
  }
  return 80;
}

namespace {

// The columns that a character takes on a terminal: 2 for the wide ones of
// East Asian scripts and emoji, else 1.
int char_columns(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                    (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The characters of a text with their columns: each a whole UTF-8
// sequence, or a byte that is none (one column).
std::vector<std::pair<std::string, int>> characters(const std::string& text) {
  std::vector<std::pair<std::string, int>> out;
  for (std::size_t i = 0; i < text.size();) {
    // A malformed byte has length 0; raising it to 1 keeps the loop moving. The byte's own value,
    // at most 0xFF, lies below the wide ranges and so counts as one column.
    const std::size_t n = std::max<std::size_t>(utf8_length(text, i), 1);
    char32_t c = static_cast<unsigned char>(text[i]);
    if (n > 1) {
      // Drops the length bits of the lead byte, then appends six bits from each continuation byte.
      // For E4 B8 AD, n is 3 and the mask 0x0F: 0x4, then 0x138, then 0x4E2D, which is a wide
      // character.
      c &= 0x7Fu >> n;
      for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    }
    out.emplace_back(text.substr(i, n), char_columns(c));
    i += n;
  }
  return out;
}

long columns_of(const std::string& text) {
  long n = 0;
  for (const auto& [unused, width] : characters(text)) n += width;
  return n;
}

// The end of a text that fits in `room` columns, "..." in front when cut.
std::string tail_within(const std::string& text, long room) {
  if (columns_of(text) <= room) return text;
  const auto chars = characters(text);
  std::string tail;
  // The dots' three columns are spent first. With room 10, "shot_010_main" keeps its last seven
  // characters: "...10_main". A room below 3 would still get the dots, so progress_line asks for
  // at least 4.
  long used = 3;
  for (auto it = chars.rbegin(); it != chars.rend() && used + it->second <= room; ++it) {
    tail.insert(0, it->first);
    used += it->second;
  }
  return "..." + tail;
}

// The start of a text that fits in `room` columns.
std::string head_within(const std::string& text, long room) {
  std::string head;
  long used = 0;
  for (const auto& [c, width] : characters(text)) {
    // Stops at the first character that does not fit, so the result stays a plain prefix; a wide
    // character can leave one column unused.
    if (used + width > room) break;
    head += c;
    used += width;
  }
  return head;
}

}  // namespace

std::string time_left_text(double seconds) {
  // Rounds before the unit is chosen, so 59.6 becomes 60 and reads "1m00s", not "60s". Negative
  // times count as 0.
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, s / 60 % 60);
  else if (s >= 60)
    std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lds", s);
  return text;
}

std::string progress_line(std::size_t done, std::size_t total, const std::string& label, int columns,
                          double seconds_left) {
  std::string count = " " + std::to_string(done) + "/" + std::to_string(total);
  if (seconds_left >= 0.0) count += " " + time_left_text(seconds_left) + " left";
  // Room for "[" bar "]" count " " label, one column kept free.
  const long room = static_cast<long>(columns) - 1 - static_cast<long>(count.size()) - 2;
  // With 80 columns and " 12/48", room is 80 - 1 - 6 - 2 = 71: the bar gets 30 and the label 71 -
  // 30 - 1 = 40, the 1 being the space before it. The whole line is then at most 79 columns. Below
  // a room of 40, the bar and the label share it about equally.
  long bar_width = room >= 40 ? 30 : room / 2;
  if (bar_width < 0) bar_width = 0;
  long label_room = room - bar_width - 1;
  // A cut label needs three columns for the dots and one for a character, so anything less than 4
  // drops the label.
  std::string shown = label_room < 4 ? std::string() : tail_within(label, label_room);
  std::string line;
  if (room >= 2) {
    // Multiplies before dividing to keep the fraction: 12 of 48 on a bar of 30 fills 360 / 48 = 7.
    // A total of 0 gives an empty bar. `done` must not exceed `total`, or the number of dots would
    // fall below zero.
    const long filled = total > 0 ? static_cast<long>(done * static_cast<std::size_t>(bar_width) / total) : 0;
    line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(bar_width - filled), '.') + "]";
  }
  line += count;
  if (!shown.empty()) line += " " + shown;
  // The count is added even when it has no room. At 6 columns, " 12/48" has no bar or label and is
  // cut to its first 5 columns.
  if (columns_of(line) >= columns) line = head_within(line, columns - 1);
  return line;
}

ShotReport::ShotReport(std::size_t total, ProgressStyle style) : total_(total), style_(style) {}

// Takes no lock itself: callers hold mu_.
void ShotReport::draw() {
  if (style_ != ProgressStyle::bar) return;
  // The time left, from the frames rendered so far (skipped ones take none).
  std::size_t rendered = 0;
  for (const FrameResult& r : results_) rendered += r.status != FrameResult::Status::skipped;
  // A negative value makes progress_line leave the time out, as long as no frame has been
  // rendered.
  double left = -1.0;
  if (rendered > 0) {
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_start_).count();
    // Wall time per rendered frame, so frames rendered at once shorten the estimate. With 10
    // frames, 2 skipped and 4 rendered in 20 s, it is 20 / 4 * (10 - 6) = 20 s.
    left = spent / static_cast<double>(rendered) * static_cast<double>(total_ - results_.size());
  }
  const std::string line = progress_line(results_.size(), total_, label_, terminal_columns(STDERR_FILENO), left);
  // Returns to the start of the row and erases it before writing. This reaches one row only, which
  // is why the line must not wrap.
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ShotReport::starting(const std::string& label) {
  const std::lock_guard<std::recursive_mutex> lock(mu_);
  // Set by the first call only; later frames must not move the start of the estimate.
  if (!started_) first_start_ = std::chrono::steady_clock::now();
  started_ = true;
  label_ = shown_name(label);
  draw();
}

namespace {
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}
}  // namespace

void ShotReport::finished(const FrameResult& result) {
  const std::lock_guard<std::recursive_mutex> lock(mu_);
  results_.push_back(result);
  const std::string frame = "frame " + std::to_string(result.frame) + ": ";
  switch (result.status) {
    // A failure is said in every style, even `none`.
    case FrameResult::Status::failed:
      say(result.reason);
      break;
    case FrameResult::Status::done:
      if (style_ == ProgressStyle::lines)
        say(frame + shown_name(result.output) + " (" + seconds_text(result.seconds) + " s)");
      break;
    case FrameResult::Status::skipped:
      // A skip with a reason is a problem worth telling in every style; a plain one is told in
      // `lines` only.
      if (!result.reason.empty())
        say(frame + shown_name(result.output) + ": skipped: " + result.reason);
      else if (style_ == ProgressStyle::lines)
        say(frame + "skipped, " + shown_name(result.output) + " exists");
      break;
    case FrameResult::Status::interrupted:  // the run's end says it
      break;
  }
  // Paints the bar again, as say() may have cleared it; in the other styles this returns at once.
  draw();
}

void ShotReport::say(const std::string& text) {
  const std::lock_guard<std::recursive_mutex> lock(mu_);
  end();
  // The text is an argument, not the format, so a '%' in a file name prints as it is.
  std::fprintf(stderr, "dirblur render: %s\n", text.c_str());
}

void ShotReport::warn_once(const std::string& key, const std::string& text) {
  const std::lock_guard<std::recursive_mutex> lock(mu_);
  // insert() reports true only for a key not seen before. Keys stay for the life of the report.
  if (warned_.insert(key).second) say("warning: " + text);
}

void ShotReport::note_once(const std::string& key, const std::string& text) {
  const std::lock_guard<std::recursive_mutex> lock(mu_);
  // Notes share the set with warnings; the prefix keeps a note from silencing a warning with the
  // same key.
  if (warned_.insert("note|" + key).second) say(text);
}

void ShotReport::end() {
  const std::lock_guard<std::recursive_mutex> lock(mu_);
  // Erases only what draw() painted, so repeated calls, or calls in the other styles, write no
  // escape codes.
  if (drawn_) std::fprintf(stderr, "\r\033[K");
  drawn_ = false;
}

std::string ShotReport::done_text() const {
  const std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<long> done;
  std::size_t skipped = 0;
  for (const FrameResult& r : results_) {
    if (r.status == FrameResult::Status::done) done.push_back(r.frame);
    skipped += r.status == FrameResult::Status::skipped;
  }
  // Counts against the planned total, so frames that have no result yet still show in "of N".
  std::string text = std::to_string(done.size()) + " of " + std::to_string(total_) + " frames done";
  if (!done.empty()) text += " (" + frame_list_text(done) + ")";
  if (skipped > 0) text += ", " + std::to_string(skipped) + " skipped as present";
  return text;
}

std::string ShotReport::json(double total_seconds, int exit_code, const std::string& interrupted_by) const {
  const std::lock_guard<std::recursive_mutex> lock(mu_);
  std::size_t done = 0, skipped = 0, failed = 0;
  for (const FrameResult& r : results_) {
    // Interrupted frames enter none of these counts, so the three can add up to less than
    // "frames".
    done += r.status == FrameResult::Status::done;
    skipped += r.status == FrameResult::Status::skipped;
    failed += r.status == FrameResult::Status::failed;
  }
  std::ostringstream s;
  s << "{\"frames\": " << total_ << ", \"done\": " << done << ", \"skipped\": " << skipped
    << ", \"failed\": " << failed << ", \"exit_code\": " << exit_code;
  if (!interrupted_by.empty()) s << ", \"interrupted\": " << json_string(interrupted_by);
  s << ", \"seconds\": " << seconds_text(total_seconds) << ", \"schema\": " << kJsonSchema << ",\n \"results\": [";
  // The first entry gets a line break without a comma, and later ones get both; with no results
  // the array is "[]".
  const char* separator = "\n  ";
  for (const FrameResult& r : results_) {
    const char* status = r.status == FrameResult::Status::done          ? "done"
                         : r.status == FrameResult::Status::skipped     ? "skipped"
                         : r.status == FrameResult::Status::interrupted ? "interrupted"
                                                                        : "failed";
    s << separator << "{\"frame\": " << r.frame << ", \"status\": \"" << status << "\", \"input\": "
      << json_string(r.input) << ", \"output\": " << json_string(r.output);
    // Which fields an entry has depends on its status: a time for done frames, an exit code and
    // reason for failed ones, and a reason for skipped ones that have one.
    if (r.status == FrameResult::Status::done) s << ", \"seconds\": " << seconds_text(r.seconds);
    if (r.status == FrameResult::Status::failed)
      s << ", \"exit_code\": " << r.exit_code << ", \"reason\": " << json_string(r.reason);
    if (r.status == FrameResult::Status::skipped && !r.reason.empty()) s << ", \"reason\": " << json_string(r.reason);
    s << "}";
    separator = ",\n  ";
  }
  s << "]}\n";
  return s.str();
}

}  // namespace tool
