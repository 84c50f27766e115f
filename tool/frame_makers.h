#pragma once
// The frames of a run, made on threads of their own and handed out in frame
// order for writing.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tool/commands.h"
#include "tool/effect_render.h"
#include "tool/io/image_io.h"
#include "tool/report.h"

namespace tool {

// What a frame has to say while it is read and rendered, kept until its turn
// comes in frame order: frames rendered at once say it in the order of the
// frames, and a warning said once is said for the first frame it concerns.
class FrameNotes {
 public:
  void say(const std::string& text) { notes_.push_back({std::string(), text}); }
  void warn_once(const std::string& key, const std::string& text) { notes_.push_back({key, text, true}); }
  void note_once(const std::string& key, const std::string& text) { notes_.push_back({key, text, false}); }
  void tell(ShotReport& report) const {
    for (const Note& n : notes_) {
      if (n.key.empty()) {
        report.say(n.text);
      } else if (n.warning) {
        report.warn_once(n.key, n.text);
      } else {
        report.note_once(n.key, n.text);
      }
    }
  }

 private:
  struct Note {
    std::string key;  // said once for a run; empty: said as is
    std::string text;
    bool warning = true;
  };
  std::vector<Note> notes_;
};

// Makes the frames of a run (read, render, encode) on threads of their own,
// all rendering through the one host (which renders several frames of its
// instance at once), and hands them out in frame order for writing. At most
// `at_once` frames are read and render at a time, and while the caller waits
// for frame i only frames up to i + in_flight - 1 are begun: with in_flight =
// at_once + 1 a frame is encoded while the next one is read. A render begins
// only while fewer than `at_once` frames render or encode, so that no frame's
// render holds the effect's working buffers beside another frame's output
// and encoder: at most `at_once` frames hold their input, output and the
// effect's working buffers, or their output and encoder, and at most
// in_flight - at_once more their input alone. Each thread lets the
// effect use all `threads` threads; the effect shares them among the frames
// that render at once.
class FrameMakers {
 public:
  // Makes frame i: its result, and its file when there is one to write.
  // Calls may_render() before the render begins and rendered() once it has
  // ended, whatever its outcome.
  using Make = std::function<FrameResult(std::size_t i, std::optional<EncodedImage>& file, FrameNotes& notes,
                                         const std::function<void()>& may_render,
                                         const std::function<void()>& rendered)>;

  FrameMakers(std::size_t count, int at_once, int in_flight, int threads, Make make)
      : slots_(count), at_once_(at_once), in_flight_(static_cast<std::size_t>(in_flight)), make_(std::move(make)) {
    // A thread that cannot be started (no memory for its stack) fails the
    // run; those started already are stopped and joined first.
    try {
      for (int t = 0; t < in_flight; ++t) {
        workers_.emplace_back([this, threads] {
          set_openmp_threads(threads);
          work();
        });
      }
    } catch (const std::system_error& e) {
      stop();
      throw CommandError{std::string("cannot start a thread to render on: ") + e.what(), kExitFailed};
    }
  }
  ~FrameMakers() { stop(); }
  FrameMakers(const FrameMakers&) = delete;
  FrameMakers& operator=(const FrameMakers&) = delete;

  // Frame i's result, file and notes, once it is made. Frames are taken in
  // order, each once.
  FrameResult take(std::size_t i, std::optional<EncodedImage>& file, FrameNotes& notes) {
    std::unique_lock<std::mutex> lock(mu_);
    limit_ = i + in_flight_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return slots_[i].ready; });
    file = std::move(slots_[i].file);
    notes = std::move(slots_[i].notes);
    return std::move(slots_[i].result);
  }

 private:
  struct Slot {
    bool ready = false;
    FrameResult result;
    std::optional<EncodedImage> file;
    FrameNotes notes;
  };

  // Begins no further frame and waits for those under way (the effect
  // cannot be stopped inside a frame); they are not written.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  void work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [&] {
          return stopped_ || next_ >= slots_.size() || (next_ < limit_ && rendering_ < at_once_);
        });
        if (stopped_ || next_ >= slots_.size()) return;
        i = next_++;
        ++rendering_;
      }
      bool working = false;  // rendering or encoding
      const std::function<void()> may_render = [&] {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait(lock, [&] { return stopped_ || working_ < at_once_; });
        ++working_;
        working = true;
      };
      bool counted = true;
      const std::function<void()> rendered = [&] {
        if (!counted) return;
        counted = false;
        {
          std::lock_guard<std::mutex> lock(mu_);
          --rendering_;
        }
        changed_.notify_all();
      };
      std::optional<EncodedImage> file;
      FrameNotes notes;
      FrameResult result = make_(i, file, notes, may_render, rendered);
      rendered();
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (working) --working_;
        slots_[i].result = std::move(result);
        slots_[i].file = std::move(file);
        slots_[i].notes = std::move(notes);
        slots_[i].ready = true;
      }
      changed_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  int at_once_;
  std::size_t in_flight_;
  std::size_t next_ = 0;   // the next frame to begin
  std::size_t limit_ = 0;  // frames below it may begin
  int rendering_ = 0;  // frames begun and not yet rendered
  int working_ = 0;    // frames rendering or encoding
  bool stopped_ = false;
  Make make_;
  std::vector<std::thread> workers_;
};

}  // namespace tool
