// Feeds standard input through the supervisor's whole output path, the way
// the copying task feeds a child's standard output: 32 KiB reads into the
// "[OUT] " line writer, over the combined sink, to standard output (through
// the console's queue and its thread) and the rotating log file. Built and
// timed by output_path.sh.
// With SILENCE=1 in the environment the line writer also notes the time of
// each line, as it does when health.silence is set.
// Usage: output_path LOGFILE [MAX_SIZE_MB]
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/kr/combined_writer.h"
#include "internal/kr/console_queue.h"
#include "internal/platform/platform.h"
#include "internal/rotatinglog/model.h"
#include "internal/timestampPrefixWriter/model.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LOGFILE [MAX_SIZE_MB]\n", argv[0]);
    return 2;
  }
  platform::Init();
  rotatinglog::Settings settings;  // the supervisor's defaults
  settings.filename = argv[1];
  settings.maxSizeMB = argc > 2 ? std::atoll(argv[2]) : 4;
  settings.maxBackups = 5;
  settings.maxAgeDays = 30;
  auto logFile = rotatinglog::New(settings);
  kr::ConsoleQueue console(platform::Stdout(), kr::kConsoleQueueBytes,
                          [](std::int64_t lines, std::int64_t) { return "missed " + std::to_string(lines) + "\n"; });
  kr::CombinedWriter sink(console, *logFile);
  auto writer = timestampPrefixWriter::New(sink, "[OUT] ");
  std::atomic<std::int64_t> lastLine{0};
  if (const char* silence = std::getenv("SILENCE"); silence != nullptr && *silence == '1') writer->NoteLinesIn(&lastLine);

  std::string buffer(32768, '\0');
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (auto err = writer->Write(std::string_view(buffer.data(), static_cast<std::size_t>(n))).err) {
      std::fprintf(stderr, "write: %s\n", err.Text().c_str());
      return 1;
    }
  }
  if (auto err = writer->Flush()) {
    std::fprintf(stderr, "flush: %s\n", err.Text().c_str());
    return 1;
  }
  logFile->WaitForCleanup();
  return 0;
}
