#pragma once
#include <string>
#include <vector>

#include "internal/base/error.h"

// What CreateProcessW is given to start a found program: the program itself
// and the C run-time's command line, or, for a batch file, cmd.exe from the
// system folder and a line quoted for cmd.exe as well. Left to Windows, a
// batch file would get a line quoted for the run-time alone, and cmd.exe
// would act on the & | < > ^ in its arguments.
namespace platform::win {

struct LaunchLine {
  std::string application;
  std::string commandLine;
};

// `application` is the file found for `program` (the configured command);
// `args` are the configured arguments. A batch argument that cannot be passed
// safely is an error naming it, in the lookup's `exec: "PROGRAM": ...` form.
base::Result<LaunchLine> ComposeLaunchLine(const std::string& application, const std::string& program,
                                           const std::vector<std::string>& args);

}  // namespace platform::win
