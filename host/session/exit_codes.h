// The exit statuses of zirn, from <sysexits.h> where one fits, and the result
// of the host's fallible operations: a status and, on a failure, its reason.
#pragma once

#include <sysexits.h>

#include <string>

namespace zirn::host {

constexpr int kExitOk = EX_OK;            // 0: done
constexpr int kExitSomeFailed = 1;        // some pictures failed (the summary lists them)
constexpr int kExitUsage = EX_USAGE;      // 64: the command line is wrong
constexpr int kExitHistory = EX_DATAERR;  // 65: the download history cannot be used (not a
                                          //     database, a newer layout, locked, a folder
                                          //     in its place) or take its rows
constexpr int kExitNoInput = EX_NOINPUT;  // 66: a folder to read (the simulated card) is not there
constexpr int kExitNoCamera = EX_UNAVAILABLE;  // 69: no camera found (or no usable plug-in)
constexpr int kExitSoftware = EX_SOFTWARE;     // 70: the plug-in does not behave
constexpr int kExitCantCreate = EX_CANTCREAT;  // 73: a folder or file cannot be made
constexpr int kExitIo = EX_IOERR;              // 74: a file cannot be written
constexpr int kExitBusy = EX_TEMPFAIL;         // 75: another process holds what is needed
                                               //     (the download history); later may do
constexpr int kExitProtocol = EX_PROTOCOL;     // 76: the camera answered out of turn
constexpr int kExitConfig = EX_CONFIG;         // 78: the settings file is wrong
constexpr int kExitInterrupted = 130;          // Ctrl-C
// 128 + N in general: stopped by signal N (see transfer/interrupt.h).

// What a fallible operation did: kExitOk, or the exit status its failure
// calls for with why, in words for the user (the failure's own text, which
// callers may show or put in a sentence of theirs).
struct Result {
  int status = kExitOk;
  std::string why;

  bool Ok() const { return status == kExitOk; }
};

}  // namespace zirn::host
