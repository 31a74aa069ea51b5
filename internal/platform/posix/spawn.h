#pragma once
#include <sys/types.h>

// Process creation below the platform's Launch: vfork and exec, so that the
// child can do what posix_spawn has no attribute for (a death signal tied to
// its parent) at the cost of a posix_spawn.
namespace platform::posix {

struct SpawnPlan {
  const char* path = nullptr;              // the program, already looked up
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* workingDirectory = nullptr;  // null: the supervisor's own
  int stdoutFd = -1;                       // become the child's 1 and 2;
  int stderrFd = -1;                       // its 0 is the null device
  bool newProcessGroup = false;            // the child leads a group of its own
  bool dieWithParent = false;              // Linux: SIGKILL when the launching thread ends
};

struct SpawnResult {
  pid_t pid = -1;
  int error = 0;  // errno of the step that failed (fork, chdir, exec, ...)
};

// Starts the child with no descriptor of ours beyond the three it is given,
// every signal at its default and none blocked. A child that fails before
// its exec is reaped here and reported as the error.
SpawnResult Spawn(const SpawnPlan& plan);

}  // namespace platform::posix
