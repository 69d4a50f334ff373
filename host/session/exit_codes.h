// The exit statuses of zirn, from <sysexits.h> where one fits.
#pragma once

#include <sysexits.h>

namespace zirn::host {

constexpr int kExitOk = EX_OK;                 // 0: done
constexpr int kExitSomeFailed = 1;             // some pictures failed (the summary lists them)
constexpr int kExitUsage = EX_USAGE;           // 64: the command line is wrong
constexpr int kExitNoInput = EX_NOINPUT;       // 66: a folder to read (the simulated card) is not there
constexpr int kExitNoCamera = EX_UNAVAILABLE;  // 69: no camera found (or no usable plug-in)
constexpr int kExitSoftware = EX_SOFTWARE;     // 70: the plug-in does not behave
constexpr int kExitCantCreate = EX_CANTCREAT;  // 73: a folder or file cannot be made
constexpr int kExitIo = EX_IOERR;              // 74: a file cannot be written
constexpr int kExitProtocol = EX_PROTOCOL;     // 76: the camera answered out of turn
constexpr int kExitConfig = EX_CONFIG;         // 78: the settings file is wrong
constexpr int kExitInterrupted = 130;          // Ctrl-C

}  // namespace zirn::host
