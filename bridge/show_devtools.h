#pragma once
// ShowDevTools of the bridge: focuses the browser's window and presses F12
// in it, as a user would. Needs an X display; without one it only logs the
// request.
// `browserPid`: the browser the host launched, 0 when none.
void ShowDevTools(int browserPid);
