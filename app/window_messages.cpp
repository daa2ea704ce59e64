/*
 * Carries window messages across threads: posting packs number, parameter and text into a closure
 * for the event loop, which later runs the dispatcher; that picks the handler and catches what it
 * throws.
 */
#include "app/window_messages.h"

#include <exception>

#include "app/form.h"
#include "base/log.h"
#include "cdp/dispatch.h"
#include "cdp/session_startup.h"
#include "platform/console.h"
#include "platform/event_loop.h"
#include "steps/step_runner.h"

void PostFormMessage(unsigned msg, int wParam, std::string text) {
  // The lambda is mutable because a const capture could not be moved on, only copied.
  lw::EventLoop::instance().post(
      [msg, wParam, text = std::move(text)]() mutable { DispatchFormMessage(msg, wParam, std::move(text)); });
}

static void RouteFormMessage(unsigned msg, int wParam, std::string text) {
  switch (msg) {
    case WM_CDPMSG:
      WndProcCdpMessage(wParam, std::move(text));
      return;
    case WM_APP_STEP_DONE:
      WndProcStepDone();
      return;
    case WM_APP_INIT_CDP:
      InitCDPOnce();
      return;
    case WM_APP_ADVANCE:
      Advance();
      return;
    case WM_CLOSE:
      // A close that arrives while there is no form is ignored, as are unknown message numbers
      // below.
      if (Form1) Form1->Close();
      return;
    default:
      return;
  }
}

void DispatchFormMessage(unsigned msg, int wParam, std::string text) {
  // An error that leaves a handler is reported the way the desktop
  // application object reports it, and the loop goes on.
  try {
    RouteFormMessage(msg, wParam, std::move(text));
  } catch (const std::exception& e) {
    WriteLog(e.what());
    lw::Console::instance().message_box(e.what());
  } catch (...) {
    WriteLog("unknown error");
  }
}
