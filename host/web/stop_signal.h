// Ctrl-C and SIGTERM for `zirn serve`: the first asks the server to stop once
// the job under way is done (an import finishes the file under way); a second
// ends the process at once, as the signal would without us. During an import
// the get pipeline's own Ctrl-C handling is in force (see interrupt.h); it
// is read through Requested() too.
#pragma once

namespace zirn::host::web {

void InstallStopSignals();
bool StopRequested();

}  // namespace zirn::host::web
