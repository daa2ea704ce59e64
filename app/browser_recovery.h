#pragma once
// Wires the browser's loss to its relaunch for the main window's run:
// [Browser] Relaunch and RelaunchLimit decide, the step runner is held and
// resumed, and a loss that is not recovered ends the run as a failure.
// Window thread; call once the settings are read, before the session starts.
void InstallBrowserRecovery();
