// Sharing the cores between renders that run at once.
//
// The host may render several frames of one instance at the same time, each
// on a thread of its own (the effect declares threaded rendering). Every
// render counts itself among the renders in flight while it runs, and when
// it starts it gives its parallel regions its share of the threads that the
// calling thread may use: of T threads, with k renders in flight, about
// T / k (at least one), so k renders never start k x T threads. A render
// keeps the share it took at its start, and the calling thread gets its own
// thread count back when the render ends. The results do not depend on the
// number of threads.
#pragma once

class RenderThreads {
 public:
  RenderThreads();
  ~RenderThreads();
  RenderThreads(const RenderThreads&) = delete;
  RenderThreads& operator=(const RenderThreads&) = delete;

  // The threads of this render's parallel regions.
  int threads() const { return share_; }

  // The share of `available` threads for one of `renders` renders in
  // flight: available / renders rounded to nearest, at least 1.
  static int share(int available, int renders);

 private:
  int before_;  // the calling thread's thread count, given back at the end
  int share_;
};
