/*
 * Starts Google Test after binding the event loop to the main thread, where the tests run.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/event_loop.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  lw::EventLoop::instance().bind_to_current_thread();
  lw::Console::instance().set_echo_for_testing(std::getenv("LW_TEST_ECHO") != nullptr);
  return RUN_ALL_TESTS();
}
