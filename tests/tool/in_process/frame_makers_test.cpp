// The frames of a run made on threads: handed out in order, each render alone
// with no other frame's encode beside it, and the next frame read while one
// encodes.
#include "tool/frame_makers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(FrameMakers, ARenderWaitsForTheEncodeBeforeItWhileTheNextFrameIsRead) {
  constexpr std::size_t kFrames = 5;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<bool> read(kFrames, false);
  int rendering = 0, encoding = 0;
  auto make = [&](std::size_t i, std::optional<tool::EncodedImage>&, tool::FrameNotes&,
                  const std::function<void()>& may_render, const std::function<void()>& rendered) {
    {
      const std::lock_guard<std::mutex> lock(mu);
      read[i] = true;
    }
    changed.notify_all();
    may_render();
    {
      const std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(encoding, 0) << "frame " << i << " began to render beside another frame's encode";
      EXPECT_EQ(rendering, 0) << "frame " << i << " began to render beside another render";
      ++rendering;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
      const std::lock_guard<std::mutex> lock(mu);
      --rendering;
      ++encoding;
    }
    rendered();
    {
      // The next frame is read while this one encodes.
      std::unique_lock<std::mutex> lock(mu);
      if (i + 1 < kFrames) {
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return read[i + 1]; }))
            << "frame " << i + 1 << " was not read while frame " << i << " encoded";
      }
      --encoding;
    }
    tool::FrameResult result;
    result.frame = static_cast<long>(i);
    return result;
  };
  tool::FrameMakers makers(kFrames, 1, 2, 1, make);
  for (std::size_t i = 0; i < kFrames; ++i) {
    std::optional<tool::EncodedImage> file;
    tool::FrameNotes notes;
    EXPECT_EQ(makers.take(i, file, notes).frame, static_cast<long>(i));
  }
}

}  // namespace
