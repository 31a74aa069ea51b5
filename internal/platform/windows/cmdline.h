#pragma once
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace platform::win
