// Stopping a run on Ctrl-C without cutting an adapter write in half.
//
// The console control handler runs on a thread of its own while the main
// thread may be walking the adapter lists or writing a flash region. The
// handler therefore never tears anything down itself: it asks the main thread
// to stop and waits. The main thread looks at the request only at safe points
// (between start-up steps, before the command, between adapters), never in
// the middle of an adapter's update, then runs the one shutdown sequence on
// its own thread and ends the process as interrupted. No list is freed twice
// or while in use, and a region write under way always completes.
#pragma once

#include <condition_variable>
#include <mutex>

namespace app {

class StopControl {
 public:
  // Handler side: note the request and wake anyone waiting for it.
  void RequestStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    changed_.notify_all();
  }

  bool StopRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopRequested_;
  }

  // Handler side: block until the main thread has shut down.
  void WaitForShutdown() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return shutdownComplete_; });
  }

  // Main side: the shutdown sequence has run.
  void MarkShutdownComplete() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdownComplete_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopRequested_ = false;
  bool shutdownComplete_ = false;
};

// The process-wide instance.
inline StopControl& RunStopControl() {
  static StopControl control;
  return control;
}

// Safe points of the walks ask this before touching the next adapter.
inline bool StopRequested() { return RunStopControl().StopRequested(); }

}  // namespace app
