#include "platform/window_task.h"

#include <exception>
#include <utility>

#include "base/log.h"
#include "platform/console.h"
#include "platform/event_loop.h"

void RunReportingErrors(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    WriteLog(e.what());
    lw::Console::instance().message_box(e.what());
  } catch (...) {
    // No text to show, but the window thread must outlive any one task.
    WriteLog("unknown error");
  }
}

void PostWindowTask(std::function<void()> task) {
  lw::EventLoop::instance().post([task = std::move(task)] { RunReportingErrors(task); });
}
