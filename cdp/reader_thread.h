#pragma once
// The one thread that receives from the browser WebSocket and posts each
// whole message to the window thread as WM_CDPMSG.
// An end of the connection that nobody asked for is reported to the window
// thread as a browser loss (see cdp/browser_loss.h).
void StartReaderThread();
void StopReaderThread();   // releases a blocked receive, joins the thread
// Stops the reader of a lost session; messages it posted that have not been
// handled yet are dropped, so none reaches the session that replaces it.
void DiscardReaderThread();
bool ReaderThreadRunning();
// True once a reader has run and none runs now: nothing will deliver
// another response (the connection ended, failed or was shut down).
bool ReaderThreadStopped();
