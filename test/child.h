#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The test binary doubles as a scripted child process: started with --child
// and a list of steps it acts them out instead of running tests. Steps:
//   out:TEXT / err:TEXT   write TEXT to stdout / stderr (\n, \r, \t, \\ and
//                         \xHH escapes are decoded), no line feed added
//   sleep:MS              sleep MS milliseconds
//   exit:N                exit with code N (32-bit on Windows, 8-bit on POSIX)
//   argv                  print every further argument, quoted, one per line
//                         on stdout, then exit 0
//   lines:N:TEXT          write N lines "TEXT <i>" to stdout
//   cwd                   print the current directory and a line feed
//   stdin                 read standard input to its end, print "stdin N\n"
//                         with the count of bytes read
//   spawn                 start every further argument as the script of a
//                         grandchild that shares our standard handles, print
//                         "grandchild PID\n" on stderr and exit 0 without
//                         waiting for it
//   bg:S1|S2|...          start a grandchild acting out the steps S1, S2, ...
//                         that shares our standard handles, print
//                         "grandchild PID\n" on stderr, and go on
//   leave:S1|S2|...       the same for a grandchild that leaves our tree on
//                         purpose (a new session; on Windows breaking away
//                         from the job) with no standard handles of ours
//   daemon:S1|S2|...      one that leaves our tree the same way but keeps our
//                         standard handles, holding our output open
//   tag:WORD              nothing: marks the command line for a test that
//                         looks for the process
//   noctrlc               ignore Ctrl+C (SIGINT), as a Windows process in a
//                         group that ignores it would
//   subscribe             subscribe to the stop signals, printing each
//                         delivered one by name ("interrupt", "terminated",
//                         "hangup") and a line feed; then print "ready\n"
//   await:NAME            block until the signal NAME has been delivered;
//                         exit 96 if it has not come within 30 s
// Test files may add steps of their own for their platform (RegisterStep).
namespace testing_child {
// Absolute path of the running test binary, for launching it as a child.
const std::string& SelfPath();
// Arguments that make the test binary act out `steps`.
std::vector<std::string> ChildArgs(const std::vector<std::string>& steps);
// Runs the script when argv asks for it; returns the exit code, or -1 when
// the arguments are not a child script.
int RunIfChild(int argc, char** argv);

// A step added by a test file: it gets the text after the colon and returns
// the exit code to end the script with, or no value to go on.
using Step = std::function<std::optional<int>(const std::string& arg)>;
// Registers `step` under `name`. Meant for a namespace-scope object in a test
// file, so the step exists before main runs the script:
//   const testing_child::StepRegistration fds("fds", printDescriptors);
struct StepRegistration {
  StepRegistration(const std::string& name, Step step);
};
}  // namespace testing_child
