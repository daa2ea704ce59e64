#pragma once
// ShowDevTools of the bridge: focuses the browser's window and presses F12
// in it, as a user would. Needs an X display; without one it only logs the
// request.
void ShowDevTools();
