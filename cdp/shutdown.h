#pragma once
class CdpClient;

// Ordered shutdown: close the page, stop the reader, close the socket, close the window.
void CloseBrowserAndExit(CdpClient& client);
// Browser.close when a session exists (for a browser the host did not start,
// the close of its own tab instead); false when not sent. Never throws.
bool SendBrowserClose(CdpClient& client);
