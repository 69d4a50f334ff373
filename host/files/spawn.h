// Starting another program (a user's --exec command, the browser) with
// posix_spawnp: standard input from /dev/null, its output where asked.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zirn::host {

// Where a started program's standard output or error goes: one of these, or
// a descriptor of ours (dup2'ed).
constexpr int kSpawnInherit = -1;  // the same as ours
constexpr int kSpawnDiscard = -2;  // /dev/null

struct SpawnOutputs {
  int out = kSpawnInherit;
  int err = kSpawnInherit;
};

// Starts args[0], looked up in PATH, with args and our environment: 0 with
// *pid set, or the errno of why it did not start. args must not be empty.
int SpawnProgram(const std::vector<std::string>& args, SpawnOutputs outputs, pid_t* pid);

// Waits for the program started as pid (through EINTR): its exit status,
// 128 + the signal that ended it, or -1 when it cannot be waited for.
int WaitForProgram(pid_t pid);

}  // namespace zirn::host
