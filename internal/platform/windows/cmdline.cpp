#include "internal/platform/windows/cmdline.h"

#include <algorithm>
#include <cctype>

#include "internal/base/format.h"

namespace platform::win {
namespace {
constexpr const char* kMsgBatchLineBreak =
    "аргумент %q нельзя передать командному файлу: cmd.exe обрывает команду на переводе строки";
constexpr const char* kMsgBatchPercent =
    "аргумент %q нельзя передать командному файлу: cmd.exe подставил бы переменную окружения между ним и следующим знаком %%";

// What cmd.exe leaves alone outside quotes; everything else (its operators,
// separators, quotes, and ASCII it might one day give a meaning) is quoted.
bool plainForCmd(unsigned char c) {
  if (c >= 0x80) return true;  // part of a non-ASCII character
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("#$*+-./:?@\\_").find(static_cast<char>(c)) != std::string_view::npos;
}

// In double quotes cmd.exe still expands %NAME%, and a line break ends the
// command whatever the quoting; nothing else can go wrong inside them.
base::Error refuseForCmd(const std::vector<std::string>& entries, std::size_t firstArgument) {
  for (std::size_t i = firstArgument; i < entries.size(); ++i) {
    if (entries[i].find_first_of("\r\n") != std::string::npos) {
      return base::Error(base::Format(kMsgBatchLineBreak, {entries[i]}));
    }
  }
  // A % is safe only when no other % follows it anywhere on the line: the
  // pair would enclose a variable name, maybe one of cmd's own (CD, DATE,
  // RANDOM, ...), so no environment can be known to lack it.
  std::size_t percents = 0;
  for (const auto& entry : entries) percents += static_cast<std::size_t>(std::count(entry.begin(), entry.end(), '%'));
  if (percents < 2) return {};
  for (const auto& entry : entries) {
    if (entry.find('%') != std::string::npos) return base::Error(base::Format(kMsgBatchPercent, {entry}));
  }
  return {};
}

std::string quoteForCmd(std::string_view argument) {
  bool quote = argument.empty() || argument.back() == '\\';
  for (const char c : argument) quote = quote || !plainForCmd(static_cast<unsigned char>(c));
  if (!quote) return std::string(argument);
  std::string out = "\"";
  // As for the C run-time, with "" for a quote: cmd.exe keeps its quoting
  // state in step that way, and the run-time reads "" inside quotes as one.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes, '\\');
      out += '"';
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  out.append(backslashes, '\\');
  out += '"';
  return out;
}
}  // namespace

std::string QuoteArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  const bool hasSpace = argument.find_first_of(" \t") != std::string_view::npos;
  const bool hasEscapable = argument.find_first_of("\"\\") != std::string_view::npos;
  if (!hasSpace && !hasEscapable) return std::string(argument);

  std::string out;
  out.reserve(argument.size() + 8);
  if (hasSpace) out += '"';
  // Backslashes mean something to the run-time only in front of a double
  // quote: there each one must be doubled, elsewhere they stay single.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  if (hasSpace) {
    // The closing quote follows the trailing run, which must not escape it.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string ComposeCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += QuoteArgument(argument);
  }
  return line;
}

bool IsBatchFile(std::string_view program) {
  const auto dot = program.find_last_of(".\\/:");
  if (dot == std::string_view::npos || program[dot] != '.') return false;
  std::string extension(program.substr(dot));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".bat" || extension == ".cmd";
}

base::Result<std::string> ComposeBatchCommandLine(std::string_view script, const std::vector<std::string>& arguments) {
  std::vector<std::string> entries{std::string(script)};
  entries.insert(entries.end(), arguments.begin(), arguments.end());
  if (base::Error err = refuseForCmd(entries, 1)) return {"", err};
  // /d: no AutoRun commands from the registry; /e:ON /v:OFF: the same
  // parsing whatever the registry's defaults. The outer quotes are the ones
  // /c strips, so the script's own quotes survive.
  std::string line = "cmd.exe /d /e:ON /v:OFF /c \"\"" + std::string(script) + "\"";
  for (const auto& argument : arguments) line += " " + quoteForCmd(argument);
  line += '"';
  return {line, {}};
}

}  // namespace platform::win
