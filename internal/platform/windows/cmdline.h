#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

// The command line a Windows child receives. Windows passes one string, and
// the child's C run-time splits it again into arguments; these rules quote
// each argument so that the Microsoft C run-time's splitting gives back
// exactly what was configured. Portable, so the rules are tested everywhere.
namespace platform::win {

// One argument as it stands on the command line: "" for an empty one;
// unchanged without space, tab, double quote and backslash; otherwise in
// double quotes when it holds a space or tab, with a backslash before each
// double quote, the backslashes right before a double quote doubled, and,
// when quoted, a closing run of backslashes doubled.
std::string QuoteArgument(std::string_view argument);

// The arguments, the program as written first, quoted and joined by spaces.
std::string ComposeCommandLine(const std::vector<std::string>& arguments);

// Whether Windows runs `program` through cmd.exe: its extension is .bat or
// .cmd, in any letter case.
bool IsBatchFile(std::string_view program);

// The command line that runs batch file `script` through cmd.exe (the
// caller names cmd.exe as the program): `cmd.exe /d /e:ON /v:OFF /c ""SCRIPT"
// ARGS"`. cmd.exe reads that line before the script sees it and acts on & |
// < > ^ ( ) and % in it, so each argument also goes in double quotes unless it
// holds only letters, digits and #$*+-./:?@\_, and a double quote inside is
// doubled; forwarded with %* to a program, the C run-time still splits out
// exactly the configured arguments. No quoting protects a line break (cmd.exe
// ends the command there) or a % that has another % after it (cmd.exe would
// put a variable in between): such an argument is an error naming it.
base::Result<std::string> ComposeBatchCommandLine(std::string_view script, const std::vector<std::string>& arguments);

}  // namespace platform::win
