#pragma once
#include <sys/types.h>

#include <functional>

// The children we launched ourselves, kept apart from the ones the system
// hands us: as PID 1 (a container's entry point) every orphan of the
// namespace becomes our child and must be reaped by us, or the process table
// fills with zombies. Only launched children are ever reaped by their own
// Wait; only the others by the reaper.
namespace platform::posix {

// Runs `spawn` (which returns the new child's pid, or -1) with the registry
// locked, so no reaper can see the child before it is known as ours; starts
// the reaper with the first launch when this process is PID 1 or a child
// subreaper.
pid_t LaunchOwned(const std::function<pid_t()>& spawn);

// The child's Wait has reaped it, or its owner gave it up: from now on the
// reaper may take its place in the queue of ended children.
void Disown(pid_t pid);

}  // namespace platform::posix
