#include "internal/platform/windows/lookup.h"

#include "internal/base/format.h"

namespace platform::win {
namespace {
constexpr const char* kMsgNotFound = "executable file not found in %PATH%";
constexpr const char* kMsgRelative = "cannot run executable found relative to current directory";
constexpr const char* kMsgNoFile = "file does not exist";

bool isSlash(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool hasDrive(std::string_view path) { return path.size() >= 2 && isLetter(path[0]) && path[1] == ':'; }

// Length of the leading "C:" or "\\server\share", 0 when there is none.
std::size_t volumeLength(std::string_view path) {
  if (hasDrive(path)) return 2;
  const std::size_t n = path.size();
  if (n >= 5 && isSlash(path[0]) && isSlash(path[1]) && !isSlash(path[2]) && path[2] != '.') {
    for (std::size_t i = 3; i + 1 < n; ++i) {
      if (!isSlash(path[i])) continue;
      ++i;
      if (isSlash(path[i]) || path[i] == '.') return 0;
      while (i < n && !isSlash(path[i])) ++i;
      return i;
    }
  }
  return 0;
}

// A "." after the last separator or colon: such a name is probed as written
// before the extensions are tried.
bool hasExtension(std::string_view file) {
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::size_t separator = file.find_last_of(":\\/");
  return separator == std::string_view::npos || separator < dot;
}

// The extension of the last path element, dot included; "" for none.
std::string_view extensionOf(std::string_view path) {
  for (std::size_t i = path.size(); i > 0 && !isSlash(path[i - 1]); --i) {
    if (path[i - 1] == '.') return path.substr(i - 1);
  }
  return {};
}

bool isExecutableExtension(std::string_view extension, const std::vector<std::string>& extensions) {
  if (extension.empty()) return false;
  const std::string folded = lowerAscii(extension);
  for (const auto& e : extensions) {
    if (e == folded) return true;
  }
  return false;
}

struct Probed {
  std::string path;  // empty when nothing was found
  const char* failure = nullptr;
};

// The file itself when it has an extension, else (or when it is missing) the
// file with each executable extension in turn; directories never count.
Probed probe(const std::string& file, const std::vector<std::string>& extensions, LookupSystem& system) {
  using Kind = LookupSystem::Kind;
  if (hasExtension(file) && system.Probe(file) == Kind::File) return {file};
  for (const auto& extension : extensions) {
    std::string candidate = file + extension;
    if (system.Probe(candidate) == Kind::File) return {std::move(candidate)};
  }
  return {"", hasExtension(file) ? kMsgNoFile : kMsgNotFound};
}

base::Error lookupError(std::string_view name, const char* reason) {
  return base::Error("exec: " + base::Quote(name) + ": " + reason);
}

base::Result<std::string> probedOrError(const std::string& path, const std::string& name,
                                        const std::vector<std::string>& extensions, LookupSystem& system) {
  Probed found = probe(path, extensions, system);
  if (found.failure) return {"", lookupError(name, found.failure)};
  return {std::move(found.path), {}};
}

// A bare name: a hit in the current directory is only allowed when PATH
// leads to the very same file, and a hit through a relative PATH entry is
// refused, so that which program runs never depends on where the supervisor
// was started.
base::Result<std::string> lookupBareName(const std::string& name, const std::vector<std::string>& extensions,
                                         LookupSystem& system) {
  std::optional<std::string> inCurrentDirectory;
  if (!system.Getenv("NoDefaultCurrentDirectoryInExePath")) {
    Probed found = probe(name, extensions, system);
    if (!found.failure) inCurrentDirectory = std::move(found.path);
  }
  for (const auto& dir : SplitSearchPath(system.Getenv("PATH").value_or(""))) {
    if (dir.empty()) continue;
    Probed found = probe(JoinPath(dir, name), extensions, system);
    if (found.failure) continue;
    if (inCurrentDirectory && !system.SameFile(*inCurrentDirectory, found.path)) break;
    if (!IsAbsolutePath(found.path)) return {"", lookupError(name, kMsgRelative)};
    return {std::move(found.path), {}};
  }
  return {"", lookupError(name, inCurrentDirectory ? kMsgRelative : kMsgNotFound)};
}

// A relative path with a directory part, or one from the root of the current
// drive: relative to the child's working directory when it has one.
base::Result<std::string> lookupRelativePath(const std::string& path, const std::string& workingDirectory,
                                             const std::vector<std::string>& extensions, LookupSystem& system) {
  if (isExecutableExtension(extensionOf(path), extensions)) return {path, {}};
  if (workingDirectory.empty() || hasDrive(path) || (path.size() > 1 && isSlash(path[0]))) {
    return probedOrError(path, path, extensions, system);
  }
  const std::string joined = JoinPath(workingDirectory, path);
  auto [found, err] = probedOrError(joined, joined, extensions, system);
  if (err) return {"", err};
  // Only an extension can have been added; the child resolves the rest
  // against its own directory.
  return {path + found.substr(joined.size()), {}};
}
}  // namespace

std::vector<std::string> ExecutableExtensions(const std::optional<std::string>& pathext) {
  if (!pathext || pathext->empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> extensions;
  std::size_t begin = 0;
  while (begin <= pathext->size()) {
    std::size_t end = pathext->find(';', begin);
    if (end == std::string::npos) end = pathext->size();
    std::string piece = lowerAscii(std::string_view(*pathext).substr(begin, end - begin));
    begin = end + 1;
    if (piece.empty()) continue;
    if (piece.front() != '.') piece.insert(piece.begin(), '.');
    extensions.push_back(std::move(piece));
  }
  return extensions;
}

std::vector<std::string> SplitSearchPath(std::string_view path) {
  std::vector<std::string> entries;
  if (path.empty()) return entries;
  std::string current;
  bool quoted = false;
  for (const char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  entries.push_back(std::move(current));
  return entries;
}

std::string CleanPath(std::string_view path) {
  const std::size_t volume = volumeLength(path);
  std::string out(path.substr(0, volume));
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  const std::string_view rest = path.substr(volume);
  if (rest.empty()) {
    const bool network = volume > 1 && isSlash(path[0]) && isSlash(path[1]);
    return network ? out : std::string(path) + ".";
  }
  const bool rooted = isSlash(rest[0]);
  std::vector<std::string_view> elements;
  std::size_t fixedParents = 0;  // leading ".." that nothing before can cancel
  for (std::size_t i = 0; i < rest.size();) {
    std::size_t end = i;
    while (end < rest.size() && !isSlash(rest[end])) ++end;
    const std::string_view element = rest.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (elements.size() > fixedParents) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++fixedParents;
      }
      continue;
    }
    elements.push_back(element);
  }
  if (rooted) out += '\\';
  for (std::size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out += '\\';
    out += elements[k];
  }
  if (elements.empty() && !rooted) out += '.';
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return CleanPath(name);
  std::string joined(dir);
  if (isSlash(dir.back())) {
    while (!name.empty() && isSlash(name.front())) name.remove_prefix(1);
  } else if (dir.back() != ':') {
    joined += '\\';
  }
  joined += name;
  return CleanPath(joined);
}

bool IsAbsolutePath(std::string_view path) {
  const std::size_t volume = volumeLength(path);
  if (volume == 0) return false;
  if (isSlash(path[0]) && isSlash(path[1])) return true;
  return path.size() > volume && isSlash(path[volume]);
}

base::Result<std::string> LookupProgram(const std::string& program, const std::string& workingDirectory,
                                        LookupSystem& system) {
  const auto extensions = ExecutableExtensions(system.Getenv("PATHEXT"));
  if (program.find_first_of(":\\/") == std::string::npos) return lookupBareName(program, extensions, system);
  if (IsAbsolutePath(program)) {
    // Taken on trust when the extension already says it is a program: a
    // missing file then fails at CreateProcessW with the system's message.
    if (isExecutableExtension(extensionOf(program), extensions)) return {program, {}};
    return probedOrError(program, program, extensions, system);
  }
  return lookupRelativePath(program, workingDirectory, extensions, system);
}

std::optional<std::string> ResolveAgainstDirectory(const std::string& dir, const std::string& program,
                                                   LookupSystem& system) {
  if (program.empty() || (hasDrive(program) && program.size() == 2)) return std::nullopt;
  if (IsAbsolutePath(program)) return program;
  const auto base = system.FullPath(dir);
  if (!base) return std::nullopt;
  if (hasDrive(program)) {
    // "D:x" means x in the current directory of drive D: the child's
    // directory when it lies on that drive, else the drive's own.
    if (!base->empty() && lower((*base)[0]) == lower(program[0])) return system.FullPath(*base + "\\" + program.substr(2));
    return system.FullPath(program);
  }
  if (isSlash(program[0])) return system.FullPath(base->substr(0, volumeLength(*base)) + program);
  return system.FullPath(*base + "\\" + program);
}

}  // namespace platform::win
