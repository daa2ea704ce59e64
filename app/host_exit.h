#pragma once
// Releases what the window's close leaves running (reader thread, socket,
// command endpoint, browser) so the process ends cleanly instead of by
// tearing threads down.
void ReleaseHostAtExit();
