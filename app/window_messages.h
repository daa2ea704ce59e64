#pragma once
// Messages of the main window, posted through the event loop (FIFO, any
// thread) and handled on the window thread one at a time.
#include <string>

enum : unsigned {
  WM_CLOSE = 0x0010,
  WM_CDPMSG = 0x0464,         // wParam 0: `text` is one CDP message; 1: the reader stopped
  WM_APP_STEP_DONE = 0x8064,
  WM_APP_INIT_CDP = 0x80C8,
  WM_APP_ADVANCE = 0x80C9,
};

// Any thread. The text moves with the message.
void PostFormMessage(unsigned msg, int wParam = 0, std::string text = {});
// Window thread: the main window's message procedure and message table.
void DispatchFormMessage(unsigned msg, int wParam, std::string text);
