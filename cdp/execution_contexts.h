#pragma once
// Which execution contexts of the page still exist, as Chromium announces
// them. A bridge answer is evaluated in the context that made the call; once
// that context is gone the answer has nowhere to go and must not be sent
// anywhere else. Window thread only.

// Runtime.executionContextCreated. Ids can come back in a new renderer;
// the newest announcement wins.
void NoteContextCreated(int contextId);
// Runtime.executionContextDestroyed.
void NoteContextDestroyed(int contextId);
// Runtime.executionContextsCleared: every context announced so far is gone.
void NoteContextsCleared();
// True only for a context that was announced and has gone since; a context
// never announced is not known to be gone.
bool ContextGone(int contextId);
