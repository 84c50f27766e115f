#include "tool/report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tool/io/image_io.h"
#include "tool/sequence.h"
#include "tool/text.h"

namespace tool {

int terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int c = std::atoi(columns);
    if (c > 0) return c;
  }
  return 80;
}

std::string progress_line(std::size_t done, std::size_t total, const std::string& label, int columns) {
  const std::string count = " " + std::to_string(done) + "/" + std::to_string(total);
  // Room for "[" bar "]" count " " label, one column kept free.
  const long room = static_cast<long>(columns) - 1 - static_cast<long>(count.size()) - 2;
  long bar_width = room >= 40 ? 30 : room / 2;
  if (bar_width < 0) bar_width = 0;
  long label_room = room - bar_width - 1;
  std::string shown = label;
  if (label_room < 4) {
    shown.clear();
  } else if (static_cast<long>(shown.size()) > label_room) {
    shown = "..." + shown.substr(shown.size() - static_cast<std::size_t>(label_room - 3));
  }
  std::string line;
  if (room >= 2) {
    const long filled = total > 0 ? static_cast<long>(done * static_cast<std::size_t>(bar_width) / total) : 0;
    line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(bar_width - filled), '.') + "]";
  }
  line += count;
  if (!shown.empty()) line += " " + shown;
  if (static_cast<long>(line.size()) >= columns) line = line.substr(0, columns > 1 ? static_cast<std::size_t>(columns - 1) : 0);
  return line;
}

ShotReport::ShotReport(std::size_t total, ProgressStyle style) : total_(total), style_(style) {}

void ShotReport::draw() {
  if (style_ != ProgressStyle::bar) return;
  const std::string line = progress_line(results_.size(), total_, label_, terminal_columns(STDERR_FILENO));
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ShotReport::starting(const std::string& label) {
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
  results_.push_back(result);
  const std::string frame = "frame " + std::to_string(result.frame) + ": ";
  switch (result.status) {
    case FrameResult::Status::failed:
      say(result.reason);
      break;
    case FrameResult::Status::done:
      if (style_ == ProgressStyle::lines)
        say(frame + shown_name(result.output) + " (" + seconds_text(result.seconds) + " s)");
      break;
    case FrameResult::Status::skipped:
      if (style_ == ProgressStyle::lines) say(frame + "skipped, " + shown_name(result.output) + " exists");
      break;
    case FrameResult::Status::interrupted:  // the run's end says it
      break;
  }
  draw();
}

void ShotReport::say(const std::string& text) {
  end();
  std::fprintf(stderr, "dirblur render: %s\n", text.c_str());
}

void ShotReport::warn_once(const std::string& key, const std::string& text) {
  if (warned_.insert(key).second) say("warning: " + text);
}

void ShotReport::end() {
  if (drawn_) std::fprintf(stderr, "\r\033[K");
  drawn_ = false;
}

std::string ShotReport::done_text() const {
  std::vector<long> done;
  std::size_t skipped = 0;
  for (const FrameResult& r : results_) {
    if (r.status == FrameResult::Status::done) done.push_back(r.frame);
    skipped += r.status == FrameResult::Status::skipped;
  }
  std::string text = std::to_string(done.size()) + " of " + std::to_string(total_) + " frames done";
  if (!done.empty()) text += " (" + frame_list_text(done) + ")";
  if (skipped > 0) text += ", " + std::to_string(skipped) + " skipped as present";
  return text;
}

std::string ShotReport::json(double total_seconds, int exit_code, const std::string& interrupted_by) const {
  std::size_t done = 0, skipped = 0, failed = 0;
  for (const FrameResult& r : results_) {
    done += r.status == FrameResult::Status::done;
    skipped += r.status == FrameResult::Status::skipped;
    failed += r.status == FrameResult::Status::failed;
  }
  std::ostringstream s;
  s << "{\"frames\": " << total_ << ", \"done\": " << done << ", \"skipped\": " << skipped
    << ", \"failed\": " << failed << ", \"exit_code\": " << exit_code;
  if (!interrupted_by.empty()) s << ", \"interrupted\": " << json_string(interrupted_by);
  s << ", \"seconds\": " << seconds_text(total_seconds) << ",\n \"results\": [";
  const char* separator = "\n  ";
  for (const FrameResult& r : results_) {
    const char* status = r.status == FrameResult::Status::done          ? "done"
                         : r.status == FrameResult::Status::skipped     ? "skipped"
                         : r.status == FrameResult::Status::interrupted ? "interrupted"
                                                                        : "failed";
    s << separator << "{\"frame\": " << r.frame << ", \"status\": \"" << status << "\", \"input\": "
      << json_string(r.input) << ", \"output\": " << json_string(r.output);
    if (r.status == FrameResult::Status::done) s << ", \"seconds\": " << seconds_text(r.seconds);
    if (r.status == FrameResult::Status::failed)
      s << ", \"exit_code\": " << r.exit_code << ", \"reason\": " << json_string(r.reason);
    s << "}";
    separator = ",\n  ";
  }
  s << "]}\n";
  return s.str();
}

}  // namespace tool
