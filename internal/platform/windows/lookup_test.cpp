/*
 * Checks the Windows program lookup and its path helpers against an in-memory machine, so the
 * expectations hold on any system. The tests build a fake with environment variables, files and
 * directories, pass it to the lookup as its LookupSystem, and compare the returned path and error
 * text with table rows. The fake resolves each probed path to an absolute, lower-case key before
 * searching its map, and it records the probes so that a test can prove the disk was left alone.
 * It relies on CleanPath and IsAbsolutePath from the code under test, so a mistake there can also
 * surface as failing lookup rows.
 */
#include "internal/platform/windows/lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace platform::win;
using Kind = LookupSystem::Kind;

// Folds ASCII letters only. The bytes of a UTF-8 Cyrillic name are all above 0x7F, so they pass
// through unchanged and such names compare exactly.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A Windows machine in a map: letter case ignored in names, as Windows does;
// the supervisor stands in C:\work.
class FakeSystem : public LookupSystem {
 public:
  // Keys are stored as given apart from letter case, without cleaning, so a test must list files
  // as absolute paths with backslashes; a key such as "C:/bin/app.exe" would not match a probe. A
  // path listed both as file and directory ends up a directory, because the directories are
  // entered last.
  FakeSystem(std::map<std::string, std::string> env, const std::vector<std::string>& files,
             const std::vector<std::string>& dirs = {}) {
    for (const auto& [name, value] : env) this->env[lower(name)] = value;
    for (const auto& f : files) entries[lower(f)] = Kind::File;
    for (const auto& d : dirs) entries[lower(d)] = Kind::Directory;
  }
  Kind Probe(const std::string& path) override {
    // Recorded as the caller wrote it, before it is made absolute, and also when nothing is found
    // there.
    probes.push_back(path);
    // Dereferencing is fine here because this FullPath returns a value on each of its branches.
    const auto it = entries.find(lower(*FullPath(path)));
    return it == entries.end() ? Kind::Missing : it->second;
  }
  std::optional<std::string> Getenv(const std::string& name) override {
    const auto it = env.find(lower(name));
    // An unset variable must stay distinct from an empty one: NoDefaultCurrentDirectoryInExePath
    // counts even when its value is empty.
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  bool SameFile(const std::string& a, const std::string& b) override {
    // Probing one side is enough, since equal keys lead to the same map entry. A missing file is
    // not the same as itself, and the probe made here is recorded too.
    return Probe(a) == Kind::File && lower(*FullPath(a)) == lower(*FullPath(b));
  }
  std::optional<std::string> FullPath(const std::string& path) override {
    // Must come first: "C:\x" would also pass the drive test below, and "\\srv\share" the leading
    // separator test, and both would be resolved wrongly.
    if (IsAbsolutePath(path)) return CleanPath(path);
    if (path.size() >= 2 && path[1] == ':') {
      // Only the drive of cwd has a remembered directory: "C:app" becomes C:\work\app, while
      // "D:app" starts at the root and becomes D:\app.
      const bool sameDrive = lower(path.substr(0, 1)) == lower(cwd.substr(0, 1));
      return CleanPath((sameDrive ? cwd : path.substr(0, 2)) + "\\" + path.substr(2));
    }
    // Rooted but without a drive, so the drive comes from cwd: "\tools\app" becomes C:\tools\app.
    if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return CleanPath(cwd.substr(0, 2) + path);
    return CleanPath(cwd + "\\" + path);
  }

  std::vector<std::string> probes;

 private:
  std::string cwd = "C:\\work";
  std::map<std::string, std::string> env;
  std::map<std::string, Kind> entries;
};

// Each row fills either want or wantErr and leaves the other empty, so a failed lookup must also
// return an empty path.
TEST(LookupProgram, Table) {
  const std::map<std::string, std::string> path{{"PATH", R"(C:\bin;C:\tools)"}};
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> files, dirs;
    // The name in wantErr is quoted, so its backslashes appear doubled even in a raw string, while
    // Cyrillic letters stay readable.
    std::string program, workingDirectory, want, wantErr;
  } cases[] = {
      // A bare name: current directory, then PATH in order, with PATHEXT.
      {"found in the second entry", path, {R"(C:\tools\app.exe)"}, {}, "app", "", R"(C:\tools\app.exe)", ""},
      {"the first entry wins", path, {R"(C:\bin\app.exe)", R"(C:\tools\app.exe)"}, {}, "app", "",
       R"(C:\bin\app.exe)", ""},
      {"default extensions in their order", path, {R"(C:\bin\app.bat)", R"(C:\bin\app.exe)"}, {}, "app", "",
       R"(C:\bin\app.exe)", ""},
      {"PATHEXT in lower case, dots added, empty pieces dropped",
       {{"PATH", R"(C:\bin)"}, {"PATHEXT", "BAT;;.EXE"}}, {R"(C:\bin\app.bat)", R"(C:\bin\app.exe)"}, {}, "app", "",
       R"(C:\bin\app.bat)", ""},
      {"a name with an extension is probed as written", path, {R"(C:\bin\run.py)"}, {}, "run.py", "",
       R"(C:\bin\run.py)", ""},
      {"a dotted name still gets the extensions", path, {R"(C:\bin\tool.v2.exe)"}, {}, "tool.v2", "",
       R"(C:\bin\tool.v2.exe)", ""},
      {"a directory is no program", path, {R"(C:\tools\app.exe)"}, {R"(C:\bin\app.exe)"}, "app", "",
       R"(C:\tools\app.exe)", ""},
      {"found nowhere", path, {}, {}, "app", "", "", R"(exec: "app": executable file not found in %PATH%)"},
      {"found nowhere, with an extension", path, {}, {}, "run.py", "", "",
       R"(exec: "run.py": executable file not found in %PATH%)"},
      {"no PATH at all", {}, {}, {}, "app", "", "", R"(exec: "app": executable file not found in %PATH%)"},
      {"only in the current directory", path, {R"(C:\work\app.exe)"}, {}, "app", "", "",
       R"(exec: "app": cannot run executable found relative to current directory)"},
      {"current directory and PATH differ", path, {R"(C:\work\app.exe)", R"(C:\bin\app.exe)"}, {}, "app", "", "",
       R"(exec: "app": cannot run executable found relative to current directory)"},
      {"current directory is itself on PATH", {{"PATH", R"(C:\bin;C:\work)"}}, {R"(C:\work\app.exe)"}, {}, "app",
       "", R"(C:\work\app.exe)", ""},
      {"NoDefaultCurrentDirectoryInExePath, even empty, skips the current directory",
       {{"PATH", R"(C:\bin)"}, {"NoDefaultCurrentDirectoryInExePath", ""}},
       {R"(C:\work\app.exe)", R"(C:\bin\app.exe)"}, {}, "app", "", R"(C:\bin\app.exe)", ""},
      {"NoDefaultCurrentDirectoryInExePath and only the current directory",
       {{"PATH", R"(C:\bin)"}, {"NoDefaultCurrentDirectoryInExePath", "1"}}, {R"(C:\work\app.exe)"}, {}, "app",
       "", "", R"(exec: "app": executable file not found in %PATH%)"},
      {"a relative PATH entry", {{"PATH", R"(bin;C:\tools)"}}, {R"(C:\work\bin\app.exe)", R"(C:\tools\app.exe)"},
       {}, "app", "", "", R"(exec: "app": cannot run executable found relative to current directory)"},
      {"quoted entry with a semicolon, empty entries",
       {{"PATH", R"(;"C:\My;Tools";;C:\bin)"}}, {R"(C:\My;Tools\app.exe)"}, {}, "app", "",
       R"(C:\My;Tools\app.exe)", ""},
      {"entries with a trailing or forward slash", {{"PATH", R"(C:\none\;C:/bin)"}}, {R"(C:\bin\app.exe)"}, {},
       "app", "", R"(C:\bin\app.exe)", ""},
      {"the working directory plays no part for a bare name", path, {R"(D:\svc\app.exe)"}, {}, "app", R"(D:\svc)",
       "", R"(exec: "app": executable file not found in %PATH%)"},
      // An absolute path.
      {"executable extension: taken unprobed", path, {}, {}, R"(C:\gone\app.exe)", "", R"(C:\gone\app.exe)", ""},
      {"extension compared without case", path, {}, {}, R"(C:\gone\APP.Exe)", "", R"(C:\gone\APP.Exe)", ""},
      {"without extension: probed", path, {R"(C:\opt\app.cmd)"}, {}, R"(C:\opt\app)", "", R"(C:\opt\app.cmd)", ""},
      {"without extension, missing", path, {}, {}, R"(C:\opt\app)", "", "",
       R"(exec: "C:\\opt\\app": executable file not found in %PATH%)"},
      {"other extension, present", path, {R"(C:\opt\run.py)"}, {}, R"(C:\opt\run.py)", "", R"(C:\opt\run.py)", ""},
      {"other extension, missing", path, {}, {}, R"(C:\Программы\run.py)", "", "",
       R"(exec: "C:\\Программы\\run.py": file does not exist)"},
      {"network path", path, {R"(\\srv\share\app.exe)"}, {}, R"(\\srv\share\app)", "", R"(\\srv\share\app.exe)",
       ""},
      // Any other path.
      {"relative with executable extension: unprobed", path, {}, {}, R"(bin\app.exe)", R"(D:\svc)",
       R"(bin\app.exe)", ""},
      {"relative, no working directory: current directory", path, {R"(C:\work\bin\app.exe)"}, {}, R"(bin\app)", "",
       R"(bin\app.exe)", ""},
      {"relative, working directory: probed there, extension added", path,
       {R"(C:\work\bin\app.exe)", R"(D:\svc\bin\app.com)"}, {}, R"(bin\app)", R"(D:\svc)", R"(bin\app.com)", ""},
      {"relative, working directory, missing: the joined path is named", path, {R"(C:\work\bin\app.exe)"}, {},
       R"(.\bin\app)", R"(D:\svc)", "", R"(exec: "D:\\svc\\bin\\app": executable file not found in %PATH%)"},
      {"relative, other extension, missing", path, {}, {}, R"(bin\x.py)", "", "",
       R"(exec: "bin\\x.py": file does not exist)"},
      {"rooted: the supervisor's drive", path, {R"(C:\tools\app.exe)"}, {}, R"(\tools\app)", R"(D:\svc)",
       R"(\tools\app.exe)", ""},
      {"drive-relative: the drive's current directory", path, {R"(C:\work\app.exe)"}, {}, "C:app", R"(D:\svc)",
       "C:app.exe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each row keeps files and variables of one case from leaking into the
    // next.
    FakeSystem system(c.env, c.files, c.dirs);
    auto [got, err] = LookupProgram(c.program, c.workingDirectory, system);
    EXPECT_EQ(c.wantErr, err.Text());
    EXPECT_EQ(c.want, got);
  }
}

// A configured path that already names a program must not touch the disk:
// it may lie on a share that is slow or not yet mounted.
TEST(LookupProgram, ExecutableExtensionIsNotProbed) {
  // With no files at all a probe would find nothing, but the recorded list still shows that it
  // happened. The results are ignored because the table above covers them.
  FakeSystem system({}, {});
  LookupProgram(R"(C:\x\app.exe)", "", system);
  LookupProgram(R"(bin\app.bat)", R"(D:\svc)", system);
  EXPECT_TRUE(system.probes.empty());
}

TEST(ExecutableExtensions, Table) {
  const std::vector<std::string> defaults{".com", ".exe", ".bat", ".cmd"};
  EXPECT_EQ(defaults, ExecutableExtensions(std::nullopt));
  EXPECT_EQ(defaults, ExecutableExtensions(""));
  EXPECT_EQ((std::vector<std::string>{".com", ".exe"}), ExecutableExtensions(".COM;.EXE"));
  EXPECT_EQ((std::vector<std::string>{".bat", ".cmd"}), ExecutableExtensions("bat;;.Cmd;"));
  // The defaults replace only an unset or empty PATHEXT. A lone ";" is set, its pieces are all
  // dropped, and the list ends up empty.
  EXPECT_EQ(std::vector<std::string>{}, ExecutableExtensions(";"));
}

TEST(SplitSearchPath, Table) {
  using List = std::vector<std::string>;
  // An empty PATH gives no entries, not one empty entry, although a trailing ";" does add an empty
  // one below.
  EXPECT_EQ(List{}, SplitSearchPath(""));
  // The extra parentheses keep the preprocessor from taking the commas inside the braces as macro
  // argument separators.
  EXPECT_EQ((List{"a", "b"}), SplitSearchPath("a;b"));
  EXPECT_EQ((List{"a", "", "b", ""}), SplitSearchPath("a;;b;"));
  EXPECT_EQ((List{R"(C:\x;y)", "z"}), SplitSearchPath(R"("C:\x;y";z)"));
  // Quotes may cover just part of an entry; they vanish and the rest joins up.
  EXPECT_EQ((List{"ab"}), SplitSearchPath(R"("a"b)"));
}

// In a relative path a ".." with nothing left to cancel is kept: in "a\..\..\b" the first removes
// "a", the second stays. Below a root it is dropped, so "C:\..\x" gives "C:\x". A bare "C:"
// becomes "C:.", the current directory of that drive, which differs from the root "C:\".
TEST(CleanPath, Table) {
  const struct {
    std::string in, want;
  } cases[] = {
      {R"(C:\a\.\b\..\c)", R"(C:\a\c)"}, {"C:/a//b/", R"(C:\a\b)"},   {R"(a\..\..\b)", R"(..\b)"},
      {R"(C:\..\x)", R"(C:\x)"},         {"", "."},                    {"C:", "C:."},
      {R"(C:\)", R"(C:\)"},              {R"(\\srv\share)", R"(\\srv\share)"},
      {R"(\\srv\share\x\..\y)", R"(\\srv\share\y)"},                  {R"(.\run)", "run"},
      {R"(a\..)", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, CleanPath(c.in));
  }
  // A separator here would turn the drive-relative "C:app" into "C:\app", a different file.
  EXPECT_EQ("C:app", JoinPath("C:", "app"));
  EXPECT_EQ(R"(C:\bin\app)", JoinPath(R"(C:\bin\)", R"(\app)"));
}

TEST(IsAbsolutePath, Table) {
  for (const char* yes : {R"(C:\x)", "C:/x", R"(\\srv\share\x)", R"(\\srv\share)"}) EXPECT_TRUE(IsAbsolutePath(yes)) << yes;
  // "C:x" lacks the root and "\x" lacks the drive, so both still depend on a current directory.
  for (const char* no : {"C:x", "C:", R"(\x)", "x", R"(.\x)", ""}) EXPECT_FALSE(IsAbsolutePath(no)) << no;
}

// A program without a drive takes the drive or share of dir. With a drive but no root, it joins
// dir if the letters match in any case ("d:app.exe" gives D:\svc\app.exe); otherwise the
// supervisor's directory on that drive counts, so "C:app.exe" gives C:\work\app.exe. A relative
// dir is itself first anchored at C:\work.
TEST(ResolveAgainstDirectory, Table) {
  const struct {
    std::string dir, program;
    std::optional<std::string> want;
  } cases[] = {
      {R"(D:\svc)", R"(bin\app.exe)", R"(D:\svc\bin\app.exe)"},
      {"svc", R"(bin\app.exe)", R"(C:\work\svc\bin\app.exe)"},
      {R"(D:\svc)", R"(..\app.exe)", R"(D:\app.exe)"},
      {R"(D:\svc)", R"(C:\x\app.exe)", R"(C:\x\app.exe)"},
      {R"(D:\svc)", R"(\\srv\s\app.exe)", R"(\\srv\s\app.exe)"},
      {R"(D:\svc)", R"(\tools\app.exe)", R"(D:\tools\app.exe)"},
      {R"(\\srv\s\svc)", R"(\tools\app.exe)", R"(\\srv\s\tools\app.exe)"},
      {R"(D:\svc)", "d:app.exe", R"(D:\svc\app.exe)"},
      {R"(D:\svc)", "C:app.exe", R"(C:\work\app.exe)"},
      {R"(D:\svc)", "", std::nullopt},
      {R"(D:\svc)", "C:", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir + " + " + c.program);
    // No files exist here, so the expected paths must come out without the program being present.
    FakeSystem system({}, {});
    EXPECT_EQ(c.want, ResolveAgainstDirectory(c.dir, c.program, system));
  }
}
}  // namespace
