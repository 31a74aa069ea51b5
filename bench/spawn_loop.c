// The baseline for the soft-restart rate: the bare cost of starting a
// program and waiting for it, one after another, as fast as this machine
// can. Prints the rate per second and this process's own CPU per start.
// With COUNT 1 and a sleeping child it is also the floor for an idle parent.
// Usage: spawn_loop PROGRAM COUNT [ARGUMENT...]
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; }

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int count = atoi(argv[2]);
  char* args[argc - 1];
  args[0] = argv[1];
  for (int i = 3; i < argc; ++i) args[i - 2] = argv[i];
  args[argc - 2] = NULL;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int i = 0; i < count; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, argv[1], NULL, NULL, args, environ) != 0) return 1;
    int status;
    if (waitpid(pid, &status, 0) != pid) return 1;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  struct rusage self;
  getrusage(RUSAGE_SELF, &self);
  const double elapsed = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  printf("%.0f %.3f\n", count / elapsed, (seconds(self.ru_utime) + seconds(self.ru_stime)) * 1000 / count);
  return 0;
}
