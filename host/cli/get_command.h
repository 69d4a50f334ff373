// The options of `zirn get`, shared by the commands built on it (watch).
#pragma once

#include "host/transfer/get_pipeline.h"

namespace CLI {
class App;
}

namespace zirn::host {

// Adds the options of GetOptions to a command.
void AddGetOptions(CLI::App& app, GetOptions* options);

}  // namespace zirn::host
