#pragma once
// Ordered shutdown: close the page, stop the reader, close the socket, close the window.
void CloseBrowserAndExit();
// Browser.close when a session exists; false when not sent. Never throws.
bool SendBrowserClose();
