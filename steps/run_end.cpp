#include "steps/run_end.h"

#include "app/form.h"
#include "cdp/shutdown.h"

void EndRunOnFailure(lw::ExitStatus kind, const std::string& place, const std::string& message) {
  lw::ReportFailure(kind, place, message);
  if (Form1 && Form1->settings.Quit == 1) CloseBrowserAndExit();
}
