#pragma once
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
namespace testing_child {
// Absolute path of the running test binary, for launching it as a child.
const std::string& SelfPath();
// Arguments that make the test binary act out `steps`.
std::vector<std::string> ChildArgs(const std::vector<std::string>& steps);
// Runs the script when argv asks for it; returns the exit code, or -1 when
// the arguments are not a child script.
int RunIfChild(int argc, char** argv);
}  // namespace testing_child
