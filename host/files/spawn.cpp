/*
 * Starts a program with its three standard streams set up by spawn file actions, and turns its
 * wait status into a single number.
 */
#include "host/files/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zirn::host {
namespace {

// For kSpawnInherit no action is added, so the child keeps our stream.
void Direct(posix_spawn_file_actions_t* actions, int to, int stream) {
  if (to == kSpawnDiscard) {
    posix_spawn_file_actions_addopen(actions, stream, "/dev/null", O_WRONLY, 0);
  } else if (to != kSpawnInherit) {
    posix_spawn_file_actions_adddup2(actions, to, stream);
  }
}

}  // namespace

int SpawnProgram(const std::vector<std::string>& args, SpawnOutputs outputs, pid_t* pid) {
  // argv needs writable char pointers, so they point into this copy, which must outlive the spawn
  // call.
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  Direct(&actions, outputs.out, STDOUT_FILENO);
  Direct(&actions, outputs.err, STDERR_FILENO);
  const int e = posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return e;
}

int WaitForProgram(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // An exit with 3 gives 3; an end by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zirn::host
