#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/writer.h"

// Everything the supervisor needs from the operating system, and no more.
// Two implementations: posix/platform.cpp and windows/platform.cpp. Inside
// the program every text and path is UTF-8; the Windows side converts to
// UTF-16 next to each system call.
namespace platform {

// ---- Start-up

// Process-wide settings made once, first thing in main: on POSIX SIGPIPE is
// ignored so a closed standard output becomes a write error, and
// NOTIFY_SOCKET is read and removed from the environment, so that nothing
// korvalen starts can talk to the service manager in its name; on Windows the
// standard handles are used in binary form and, when standard input is a
// console, its QuickEdit mode is turned off.
void Init();

// Called once start-up is over, before supervision begins: gives back the
// memory that only start-up used (on POSIX the heap's free pages and the
// program's read-only pages, on Windows the working set); what is used later
// comes back at its first touch.
void ReleaseStartupMemory();

// Runs `work` on a thread of its own with a stack at least as large as the
// main thread's, and waits for it: for work as deep as a start's (reading
// the configuration again) on a thread whose own stack Init made small.
// Windows gives every thread the main thread's size, so `work` runs where it
// is called. An error, and `work` not run, when no such thread can be made.
base::Error RunOnMainSizedStack(const std::function<void()>& work);

// The command-line arguments as UTF-8, the program name first. Windows reads
// the UTF-16 command line itself and ignores argc/argv.
std::vector<std::string> Arguments(int argc, char** argv);

// ---- Clock

// A calendar time; month 1-12, hour 0-23, millisecond 0-999.
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The local calendar time of a moment, by the system's own time-zone settings
// (on Windows those of Windows, not a TZ variable). Milliseconds cut off.
CivilTime ToLocal(std::chrono::system_clock::time_point moment);

// The moment that a local calendar time stands for, milliseconds included.
std::chrono::system_clock::time_point FromLocal(const CivilTime& local);

// Monotonic time since some fixed point, cheap to read (a few nanoseconds,
// where the precise clock may take a system call) but moving in steps of
// some milliseconds: for a check made once a second on the output path.
std::chrono::nanoseconds CoarseMonotonic();

// ---- Console

// The process's standard output and standard error. Each Write hands the
// whole block to the system in one piece (looping over partial writes). On a
// Windows console the UTF-8 is shown through WriteConsoleW, a sequence cut
// between two blocks kept whole; pipes and files get the bytes unchanged.
base::Writer& Stdout();
base::Writer& Stderr();

// ---- Text conversion

// Turns the output of a child that writes a legacy code page into UTF-8.
// Holds conversion state: one per stream, never shared between threads.
class TextConverter {
 public:
  virtual ~TextConverter() = default;
  // The UTF-8 for `bytes`. A byte that cannot be converted becomes one U+FFFD
  // and the byte after it is looked at afresh, so nothing else is lost.
  virtual std::string ToUtf8(std::string_view bytes) = 0;
};

// Opens the converter for a value of application.output_encoding (see
// encoding_name.h); no converter for "utf-8", whose bytes pass unchanged.
// Fails for an unknown name, for a page this system cannot convert (on POSIX
// "oem" and "ansi" too, having no such pages), and when the C library's
// converter cannot be loaded; the error is a fault of the configuration.
base::Result<std::unique_ptr<TextConverter>> OpenTextConverter(std::string_view name);

// ---- Files (errors read "<op> <path>: <system message>", e.g.
// "open korvalen.log: No such file or directory"; rename names both paths)
//
// korvalen often runs as root or LocalSystem in a folder that others may
// write to, so every open of a file by name refuses a link in its place (a
// symbolic link; on Windows any reparse point: a junction or mount point
// too) and anything else that is not a plain file: nothing is ever read or
// written through a name that someone else pointed elsewhere.

struct FileInfo {
  std::int64_t size = 0;
  std::uint32_t mode = 0;  // permission bits; 0600-style, best effort on Windows
  bool isDirectory = false;
  bool isRegular = false;  // a plain file: no link, directory, FIFO or device
  bool isLink = false;     // a symbolic link, or on Windows a reparse point
  // Owned by the account korvalen runs as. On Windows always true: the mode
  // there is only the read-only flag, which nobody can use against us.
  bool ours = false;
  // korvalen's own private file, as private_file.h decides: a plain file of
  // its account, one name, no access for anyone else (POSIX: group and
  // others; Windows: by owner and DACL).
  bool ownPrivate = false;
  // A plain file of korvalen's account with one name that nobody else may
  // write to, though others may read it (private_file.h): a log korvalen
  // goes on with.
  bool ownNoOneElseWrites = false;
};

// The error of an open that met a link where a file belongs.
base::Error LinkInPlaceError(const std::string& path);

// An open file. Writes go straight to the system, unbuffered; other programs
// may read (and on Windows rename or delete) the file while it is open. The
// descriptor never reaches a child process.
class File : public base::Writer {
 public:
  // Reads up to `capacity` bytes; 0 at the end of the file.
  virtual base::Result<std::size_t> Read(char* buffer, std::size_t capacity) = 0;
  // Waits until what was written is on the disk, so a rename that follows
  // never puts a name on a file that a crash could leave empty.
  virtual base::Error Sync() = 0;
  // Closes the file; the object is unusable afterwards whatever the result.
  virtual base::Error Close() = 0;
  // False when the open file is no longer the one that `path` names: it was
  // deleted (on Windows also marked for deletion), or renamed away and the
  // name is free or leads to another file. A check that cannot be made
  // answers true: only a file seen to be gone counts as gone.
  virtual bool IsStillAt(const std::string& path) = 0;
};

// The facts of what `path` names, or no value when nothing of that name
// exists. A link is described itself, never what it points to.
base::Result<std::optional<FileInfo>> Stat(const std::string& path);
// Opens an existing plain file for appending, write only; never creates it.
base::Result<std::unique_ptr<File>> OpenAppend(const std::string& path);
// Creates a new file for writing with exactly `mode` (the umask does not
// apply). Fails when anything has the name already, a dangling link
// included, so nothing made before is ever emptied or written through.
base::Result<std::unique_ptr<File>> Create(const std::string& path, std::uint32_t mode);
// Opens an existing plain file for reading.
base::Result<std::unique_ptr<File>> OpenRead(const std::string& path);
// Reads a whole plain file into memory (the configuration), following a
// link, as the operator may keep the file elsewhere. A directory, FIFO or
// device is refused without waiting on it, and so is a file longer than
// `maxBytes`; both errors name the path.
base::Result<std::string> ReadWholeFile(const std::string& path, std::int64_t maxBytes);
// Renames, replacing a file that already has the new name.
base::Error Rename(const std::string& from, const std::string& to);
// Writes `content` as the whole file `path` for readers who must never
// meet half of it, and who need no durability: it is written under a
// temporary name (".tmp" added) and then takes the name `path` in one
// step. A link at either name is replaced, never followed; anything else
// that is no plain file at `path` is left there, and the write fails. `privateFile`:
// as private as the folder lock (0600; on Windows the lock's DACL), else
// 0644. Made for a file rewritten at every restart, so it waits for no
// disk: on Linux the two names are swapped and the old file removed, as
// ext4 writes a file out to disk before a rename over another.
base::Error ReplaceWhole(const std::string& path, std::string_view content, bool privateFile);
base::Error Remove(const std::string& path);
// `path` made absolute against the current directory; unchanged when it
// already is, or when the current directory cannot be read.
std::string AbsolutePath(const std::string& path);
// A path's folder and its last element, split at the last separator ("/";
// on Windows "\" too). The folder of a name in the root keeps its
// separator ("/", "C:\"); a path without one has the folder "".
struct PathParts {
  std::string folder;
  std::string name;
};
PathParts SplitPath(const std::string& path);
// Creates a directory and its missing parents (0755 where modes exist).
base::Error MakeDirectories(const std::string& path);

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
  bool isRegular = false;  // a plain file, as Stat's isRegular; a link is not one
};
base::Result<std::vector<DirectoryEntry>> ListDirectory(const std::string& path);

// ---- Folder lock

// An exclusive lock on a lock file, released by the system when this
// process ends in any way (a kill included), so a stale lock file never
// blocks. Held by keeping the object.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
  // Adds one line after the process id, for those who look at the file
  // from outside (FindLockHolder): "stopping", "service NAME", "no-events".
  virtual void AddNote(const std::string& line) = 0;
};

struct LockAttempt {
  std::unique_ptr<FolderLock> held;  // set when we hold the lock
  // Set when another process holds it: the process id its lock file names
  // (0 when it wrote none yet).
  std::optional<std::int64_t> heldBy;
  base::Error err;  // the file cannot be made or locked here: no lock at all
};

// Creates `path` if needed, locks it without waiting and, once held, writes
// our process id into it as decimal text. The file's descriptor never
// reaches a child process. Only accounts that may run korvalen here can
// hold it: on POSIX the file is 0600 and one that another account made is
// replaced by our own; on Windows a new file gets a protected DACL (SYSTEM,
// Administrators, the running account) and nobody else may write while we
// hold it. On POSIX a file in its place that is not korvalen's own private
// one (see FileInfo::ownPrivate) is removed and made again, since narrowing
// it would not take back a descriptor that someone opened before; on Windows
// such a file gets the new file's rights. A link in its place is an error,
// never followed.
LockAttempt LockFolder(const std::string& path);

// Whether some process holds the lock at `path`, asked without taking it
// for longer than the asking: the holder's process id (0 when it wrote none
// yet), or no value when nobody holds it or there is no lock file. A link in
// its place is an error, never followed.
base::Result<std::optional<std::int64_t>> LockHeldBy(const std::string& path);

// What a look at the lock file of a folder where a korvalen may run found.
struct LockHolder {
  std::int64_t pid = 0;
  bool stopping = false;  // its note says it has begun to stop
  std::string service;    // Windows: the service it runs as, if it does
  bool refusesEvents = false;  // Windows console: its request events were someone else's
};

// The running process that holds the lock at `path`, with its notes; no
// value when none does: the file is missing, or was left by a process that
// ended (whose id may by now be another program's), or holds no id yet.
// The file's text is believed only when the file is korvalen's own private
// one and the system names the same holder (see lock_trust.h): on POSIX the
// kernel's list of locks, on Windows the service manager's process of the
// service it names; otherwise, too, no value.
// Only looks: never creates, locks or changes the file. An error when it
// cannot be looked at (a link in its place, or rights the caller lacks).
base::Result<std::optional<LockHolder>> FindLockHolder(const std::string& path);

// ---- Requests to a running korvalen

enum class Request { Restart, Reload };

// Hands `request` to the korvalen found by FindLockHolder in `folder` (as
// given): POSIX sends SIGUSR1 or SIGHUP to its id; Windows sends control
// code 128 or 129 to its service, else sets its named event for the folder.
// An error when the system refuses (rights the caller lacks, the process
// gone, no event of korvalen's own).
base::Error SendRequest(const std::string& folder, const LockHolder& holder, Request request);

// Where requests arrive without a signal: on Windows a console korvalen
// makes the three events of its folder (the current directory) and raises
// the restart and hang-up signals, or hands on a request of -signal, when
// they are set. An error, and no events, when any existed already (someone
// else made it first). POSIX: nothing
// to do; the signals are the requests.
base::Error ListenForRequests();

// ---- Processes

// This process's id.
std::int64_t OwnPid();

// What to start. The program is looked up by the platform's rules: on POSIX a
// bare name through PATH, on Windows PATHEXT, the current directory and PATH.
struct LaunchRequest {
  std::string program;                // as configured
  std::vector<std::string> args;      // the arguments after the program
  std::string workingDirectory;       // empty: the supervisor's own
  bool newProcessGroup = false;       // the child leads a group of its own
  bool hideWindow = false;            // Windows: SW_HIDE
  // The child's descendants go with it: a kill, and the child's own end,
  // end everything it started that stayed in its tree (POSIX: its process
  // group, so newProcessGroup is needed too; Windows: a job object). On Linux
  // the child is also killed when the thread that launched it ends. A process
  // that left the tree on purpose (setsid, CREATE_BREAKAWAY_FROM_JOB) is spared.
  bool ownTree = false;
  // Set for the child on top of the supervisor's own variables, each
  // "NAME=VALUE"; a variable of the same name is replaced.
  std::vector<std::string> extraEnvironment{};
  // The whole environment in place of the supervisor's own ("NAME=VALUE"
  // each), made once by the caller and shared by every launch, so each one
  // sees the same; none: the supervisor's own. extraEnvironment still goes on
  // top. On Windows the block is then passed sorted by name, as the system
  // keeps its own.
  std::shared_ptr<const std::vector<std::string>> environment{};
};

// The exit status that a configured exit code stands for, as Wait reports
// it. Windows: the whole 32-bit range, written unsigned or negative (-1 is
// 4294967295). POSIX: 0 to 255. The error, a code no process here can end
// with, is a fault of the configuration.
base::Result<std::uint32_t> ExitStatusFromCode(std::int64_t code);

// The read end of one of the child's output pipes.
class Stream {
 public:
  virtual ~Stream() = default;
  // Blocks until bytes arrive; 0 at the end of the stream (a broken pipe is
  // the end too), or after Abort.
  virtual base::Result<std::size_t> Read(char* buffer, std::size_t capacity) = 0;
  // Makes a blocked and every later Read return 0 at once; from any thread.
  // For a stream that a grandchild holds open after the child has ended.
  virtual void Abort() = 0;
};

// A started process. Wait and Kill may run on different threads at once.
class Process {
 public:
  virtual ~Process() = default;
  virtual std::int64_t Pid() const = 0;
  // Blocks, without time limit, until the process has ended and reaps it;
  // with an owned tree, what is left of the tree is ended first. The exit
  // status as an unsigned 32-bit number; on POSIX a death by signal N reads
  // 128+N. An error names the failing call.
  virtual base::Result<std::uint32_t> Wait() = 0;
  // After Wait: whether the process died of a signal rather than exiting
  // (POSIX; its status then reads 128+N). Windows has no such end.
  virtual bool DiedOfSignal() const { return false; }
  // Kills the process, or its whole owned tree (SIGKILL; TerminateProcess or
  // TerminateJobObject with exit code 1). Never reaches another process that
  // took over an id: after Wait has reaped the process it fails instead.
  virtual base::Error Kill() = 0;
  // Asks the process to end, without forcing it. POSIX: `signal` goes to the
  // process group of an owned tree, else to the process alone, and SIGCONT
  // after it, so that a stopped process can act on it. Windows:
  // Ctrl+Break goes to the process group the process leads (`signal` is not
  // used); that takes a console shared with it, and Wine has none to give.
  // Fails once Wait has reaped the process, and when the request could not
  // be made.
  virtual base::Error RequestStop(int signal) = 0;
  // After Wait: blocks until no process of the owned tree is left (POSIX: no
  // member of its process group is alive; Windows: its job has no active
  // process), or until `deadline`. False when something was left then; true
  // at once when no tree is owned.
  virtual bool AwaitTreeEnd(std::chrono::steady_clock::time_point deadline) = 0;
  // The bytes of memory the process and its tree hold now, for a limit.
  // POSIX: resident memory summed over the process, its process group and
  // every descendant. Windows: private committed memory summed over the
  // processes of its job, or of the process alone without one. Only while
  // the process has not been reaped.
  virtual base::Result<std::int64_t> TreeMemory() = 0;
};

// Lets the thread that waits for a run also copy its output, so a run needs
// no thread of its own: each wait is for whichever comes first, bytes (or the
// end) on a stream, or the end of the process.
class RunWatch {
 public:
  struct Ready {
    bool stdoutReady = false;  // Read will not block
    bool stderrReady = false;
    bool processEnded = false;  // told once; Wait then returns at once
  };
  virtual ~RunWatch() = default;
  // Blocks until something is ready, or until `deadline` (nothing ready). A
  // stream whose Read has returned 0 is no longer watched. Only the thread
  // that reads the streams may call it.
  virtual Ready Next(std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
};

struct Launched {
  std::unique_ptr<Process> process;
  std::unique_ptr<Stream> stdoutStream;
  std::unique_ptr<Stream> stderrStream;
  // Set when the tree was asked for but could not be owned (the system or a
  // job we run in refused): the child runs all the same, and only it is
  // killed.
  base::Error treeNotOwned;
  // Linux (a pollable process): the run's watch. Null elsewhere, where each
  // stream is copied on a thread of its own.
  std::unique_ptr<RunWatch> watch;
};

// Finds the program, then, unless `cancel` has been requested ("context
// canceled"), starts it with standard input from the null device and standard
// output and error into two pipes; no other handle of the supervisor reaches
// it and its environment is the supervisor's own. Lookup failures read
// `exec: "NAME": ...`, system refusals `fork/exec PATH: ...`. When this
// process is PID 1 (a container's entry point), orphans that the system hands
// to it are reaped from the first launch on; a launched process is never
// reaped but by its own Wait.
base::Result<Launched> Launch(const LaunchRequest& request, std::stop_token cancel);

// The file a launch of `program` in `workingDirectory` (empty: ours) would
// run, found by the launch's own rules, with the error the launch would
// give. POSIX also refuses a path with a slash that names no executable
// file there, which the launch learns only when its exec fails.
base::Result<std::string> FindProgram(const std::string& program, const std::string& workingDirectory);

// ---- Service manager

// Tells the service manager that started korvalen how it stands, in the
// readiness protocol's "KEY=value" lines ("READY=1", "STOPPING=1",
// "STATUS=..."), one datagram per call. POSIX: to the socket named by
// NOTIFY_SOCKET (a path, or an abstract name written "@name"), as Init found
// it; without it nothing is sent. Windows: nothing. A send that
// fails is ignored, and a send never blocks.
void NotifyServiceManager(std::string_view state);
// How often the service manager's watchdog wants "WATCHDOG=1": WATCHDOG_USEC
// as Init found it, when WATCHDOG_PID is unset or names this process. None
// without a watchdog, and on Windows. Init takes both variables out of our
// environment, so nothing korvalen starts inherits them.
std::optional<std::chrono::microseconds> WatchdogInterval();

// ---- Stop signals

// The signal that asks a child to end, as application.stop_signal names it.
struct StopSignal {
  int number = 0;
  std::string name;  // for the log: "SIGTERM"; on Windows "Ctrl+Break"
};

// POSIX: INT, TERM, HUP, QUIT, USR1, USR2 or WINCH, with or without the SIG
// prefix and in any letter case, or the number of one of them; empty gives
// TERM. Windows has no signals to send: empty gives Ctrl+Break, and any name
// is an error that says so.
base::Result<StopSignal> ParseStopSignal(std::string_view text);

// A signal that -signal may pass on to the application, by name. POSIX: as
// ParseStopSignal reads it. Windows: "ctrl_break"; "ctrl_c" is refused, as
// the application leads a process group of its own, where the system turns
// Ctrl+C off. The error says what is known.
base::Result<StopSignal> ParseRequestSignal(std::string_view text);
// The signal of a request that arrived with `number`, if ParseRequestSignal
// gives that signal for some name.
std::optional<StopSignal> RequestSignalNumbered(int number);

// Asks the korvalen found by FindLockHolder to pass `signal` on to its
// application, which korvalen does itself: POSIX queues korvalen's
// request signal with the number (see SubscribeSignalRequests); Windows
// sends its service control code 130, else sets its folder's named event.
base::Error SendSignalRequest(const std::string& folder, const LockHolder& holder, const StopSignal& signal);

// Where the requests of SendSignalRequest arrive: `deliver` gets the signal's
// number, on a thread of the platform, and must not block for long. POSIX:
// only a request queued by korvalen's own account or root counts; the
// kernel lets no one else signal us, and each one says who sent it.
// Called once, before SubscribeSignals.
void SubscribeSignalRequests(std::function<void(int)> deliver);

// Restart: the operator asks for the child to be started again now (POSIX
// SIGUSR1, a service's control code 128, the console's restart event).
enum class Signal : int { Hangup = 1, Interrupt = 2, Restart = 10, Terminate = 15 };

// The stop signals raised and not yet taken, for the one thread that waits
// for them.
class SignalInbox {
 public:
  virtual ~SignalInbox() = default;
  // The signals raised since the last call, oldest first as far as the
  // system keeps their order; waits for one while there are none, and gives
  // none once `until` (if given) has come or `stop` is requested. One caller
  // at a time.
  virtual std::vector<Signal> Take(std::stop_token stop,
                                   std::optional<std::chrono::steady_clock::time_point> until) = 0;
};

// Starts taking interrupt (Ctrl+C, Ctrl+Break, SIGINT), terminate (console
// close, logoff, shutdown, SIGTERM), hang-up (SIGHUP: read the configuration
// again) and restart (SIGUSR1) into the inbox. Before this call the system's
// default handling ends the process. A signal raised again while still
// pending is taken once. Called once.
std::unique_ptr<SignalInbox> SubscribeSignals();

// What asked for the hang-up just delivered, for the line that tells it.
struct ReloadAsker {
  std::string name;     // POSIX "SIGHUP"; Windows the -reload request or the service control
  bool signal = false;  // a signal, which has its "Получен сигнал" line as every signal has
};
// When several asked at once, the last one to.
ReloadAsker ReloadAskedBy();

// POSIX: the signals korvalen has no use for and whose default would end it
// without a word (SIGUSR2, SIGALRM, SIGPROF, the real-time ones, ...) are
// caught from now on by a handler that does nothing; every process korvalen
// starts gets them back at their default. Windows has no such signals. Called once, by korvalen itself.
void IgnoreUnusedSignals();

}  // namespace platform
