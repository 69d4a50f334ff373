// The options of `zirn get`, shared by the commands built on it (watch), and
// the settings file that gives them their defaults.
#pragma once

#include "host/session/settings.h"
#include "host/transfer/get_pipeline.h"

namespace CLI {
class App;
}

namespace zirn::host {

class Output;

// Adds the options of GetOptions to a command; withNew: --new too (watch
// imports only new pictures anyway, and offers no --new).
void AddGetOptions(CLI::App& app, GetOptions* options, bool withNew = true);

// Adds --time-shift [+|-]H:MM, checked and parsed into *seconds (get and
// mount give the camera's clock the same correction).
void AddTimeShiftOption(CLI::App& app, int* seconds);

// Reads the settings file (DefaultSettingsPath()) and checks its values as
// the options check theirs: 0, or kExitConfig after the error was shown.
int ReadSettings(Output& out, Settings* settings);

// Gives each option that the command line of app left unset its value from
// the settings file: 0, or kExitConfig after the error was shown. Options
// that app does not have yet still get their GetOptions field.
int ApplySettings(const CLI::App& app, Output& out, GetOptions* options);

}  // namespace zirn::host
