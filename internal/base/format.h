#pragma once
#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace base {
// Every message of the supervisor is built with these, so numbers, lists,
// quoted names and spans read the same in every line.

// Text in double quotes with backslash escapes: \" and \\, \a \b \f \n \r \t
// \v, \xHH for other control bytes and for bytes that are not UTF-8, \uHHHH or
// \UHHHHHHHH for other characters that do not print. Cyrillic and emoji stay.
std::string Quote(std::string_view text);

// The same escapes for what does not print, without the quotes, and with
// quotes and backslashes left as they are: text read from outside shown in
// a line of its own, where it must not drive the terminal.
std::string EscapeUnprintable(std::string_view text);

// A list of texts as "[a b c]": no quotes, single spaces; empty gives "[]".
std::string FormatList(const std::vector<std::string>& items);

// A span in the compact form: 0s, 250ns, 1.5µs, 1.25ms, 5s, 1m30.5s,
// 1h0m0s, -5s, 2.000000001s. Nothing is rounded; hours do not fold into days.
std::string FormatSpan(std::chrono::nanoseconds span);

// Fills a message format: each %s, %d or %v takes the next argument as it is,
// each %q takes it through Quote, %% is a percent sign. Callers turn numbers,
// lists and spans into text first, so one format serves every operand type.
std::string Format(std::string_view format, std::initializer_list<std::string_view> args);
}  // namespace base
