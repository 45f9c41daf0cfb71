// Ctrl-C against a run in progress, and the ends of a run that no user can
// provoke on purpose (mutex refused, unknown command code).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/console_control.h"
#include "app/dispatcher.h"
#include "app/kelvara_main.h"
#include "log/log.h"

namespace {

TEST(ConsoleControl, CtrlCAndSessionEndsWaitForTheMainThreadToShutDown) {
  for (ConsoleEvent event : {ConsoleEvent::CtrlC, ConsoleEvent::Terminate, ConsoleEvent::HangUp, ConsoleEvent::Close,
                             ConsoleEvent::LogOff, ConsoleEvent::Shutdown}) {
    SCOPED_TRACE(static_cast<int>(event));
    app::StopControl control;
    std::atomic<bool> handlerReturned{false};
    std::atomic<bool> handled{true};
    std::thread handler([&] {
      handled = app::HandleConsoleEvent(control, event);
      handlerReturned = true;
    });
    // The main thread finishes the write under way, then reaches a safe point.
    while (!control.StopRequested()) std::this_thread::yield();
    EXPECT_FALSE(handlerReturned.load());
    control.MarkShutdownComplete();
    handler.join();
    EXPECT_TRUE(handlerReturned.load());
    EXPECT_FALSE(handled.load());  // not handled: the process then ends
  }
}

TEST(ConsoleControl, CtrlBreakIsOnlyNoted) {
  app::StopControl control;
  EXPECT_TRUE(app::HandleConsoleEvent(control, ConsoleEvent::CtrlBreak));
  EXPECT_FALSE(control.StopRequested());
  EXPECT_FALSE(app::HandleConsoleEvent(control, ConsoleEvent::Other));
  EXPECT_FALSE(control.StopRequested());
}

TEST(RunEnds, MutexThatCannotBeCreatedTerminatesWithStatusOne) {
#ifdef KELVARA_TEST_SDM_LIBRARY
  setenv("KELVARA_SDM_LIBRARY", KELVARA_TEST_SDM_LIBRARY, 1);
#else
  GTEST_SKIP() << "needs the simulated SDM library";
#endif
  klog::ResetOutputState();
  ::testing::internal::CaptureStderr();
  int status = app::RunParsedCommand("kelvara", [] { return -1; });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "*** UNABLE TO INITIALIZE...TERMINATING...\n\n");
}

TEST(RunEnds, UnknownCommandCodeAtDispatch) {
  klog::ResetOutputState();
  for (uint32_t code : {0u, 11u, 0xFFFFFFFFu}) {
    app::RunOptions options;
    options.commandCode = code;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(app::DispatchCommand(options), -1) << code;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Invalid/Unknown command line options!\n");
  }
}

}  // namespace
