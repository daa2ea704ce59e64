#pragma once
// Forwarders to the reader of the process's one CDP client (cdp/cdp_client.h),
// kept while callers move over to it.
void StartReaderThread();
void StopReaderThread();
void DiscardReaderThread();
bool ReaderThreadRunning();
bool ReaderThreadStopped();
