#pragma once
// The one thread that receives from the browser WebSocket and posts each
// whole message to the window thread as WM_CDPMSG.
void StartReaderThread();
void StopReaderThread();   // releases a blocked receive, joins the thread
bool ReaderThreadRunning();
// True once a reader has run and none runs now: nothing will deliver
// another response (the connection ended, failed or was shut down).
bool ReaderThreadStopped();
