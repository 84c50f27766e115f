// What `dirblur render` tells while it renders: a progress bar on a
// terminal, one line per finished frame elsewhere, and a summary in JSON.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tool {

enum class ProgressStyle {
  bar,    // a bar on the terminal's line, as wide as the terminal
  lines,  // one line per finished frame
  none,   // only problems
};

struct FrameResult {
  enum class Status { done, skipped, failed, interrupted };  // interrupted: stopped by a signal, not written
  long frame = 0;  // the frame number, or the position from 1 of an unnumbered input
  std::string input;
  std::string output;
  Status status = Status::done;
  int exit_code = 0;
  std::string reason;  // a failed frame's message; a skipped one's when not "exists"
  double seconds = 0.0;
};

// The version of the layout of the --json summary: raised when a field
// changes its meaning or goes away (not when one is added).
constexpr int kJsonSchema = 1;

// Collects the frames' results and shows them on stderr as they come. Frames
// rendered at once start and warn from their own threads: every call may be
// made from any thread.
class ShotReport {
 public:
  ShotReport(std::size_t total, ProgressStyle style);

  // The frame that starts now (moves the bar).
  void starting(const std::string& label);
  // A frame's result: a failed frame's reason is said at once; a done or
  // skipped one is a line in the `lines` style.
  void finished(const FrameResult& result);
  // A message of its own on stderr ("dirblur render: " and the text),
  // clearing the bar first.
  void say(const std::string& text);
  // A warning ("warning: " and the text), said once for each `key`: the
  // same warning about every frame of a shot is said for its first.
  void warn_once(const std::string& key, const std::string& text);
  // A note (the text alone), said once for each `key` as warn_once says.
  void note_once(const std::string& key, const std::string& text);
  // Clears the bar.
  void end();

  const std::vector<FrameResult>& results() const { return results_; }
  // The summary: counts, the exit code, the version of its layout
  // ("schema", kJsonSchema), each frame with its output and its time or its
  // failure's reason; and the signal that stopped the run ("interrupted"),
  // when one did. Names are JSON strings as json_string makes them.
  std::string json(double total_seconds, int exit_code, const std::string& interrupted_by = "") const;
  // The frames done, for a run that stopped early: "3 of 10 frames done
  // (1001-1003)", and how many were skipped as present when any were.
  std::string done_text() const;

 private:
  void draw();
  mutable std::recursive_mutex mu_;  // say() is also called by the others
  std::size_t total_;
  ProgressStyle style_;
  std::string label_;
  bool drawn_ = false;
  std::vector<FrameResult> results_;
  std::set<std::string> warned_;
  bool started_ = false;
  std::chrono::steady_clock::time_point first_start_;  // of the first frame rendered
};

// The width of the terminal on `fd` (its window size, else $COLUMNS, else 80).
int terminal_columns(int fd);

// The progress line for a terminal of `columns`: "[####......] 12/48 label",
// with "~3m20s left" after the count when seconds_left is not negative; the
// label shortened from the left (with "...") and the bar made narrower so
// that the line never reaches the last column. Columns are counted by
// characters of UTF-8 (two for a wide one), and a character is never cut.
std::string progress_line(std::size_t done, std::size_t total, const std::string& label, int columns,
                          double seconds_left = -1.0);

// A time left as the progress line shows it: "45s", "3m20s", "1h05m".
std::string time_left_text(double seconds);

}  // namespace tool
