#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/writer.h"

namespace timestampPrefixWriter {
// Source of the current moment; tests hand in a fake, everyone else the
// system clock.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// A line together with its line feed may take this many bytes. A longer line
// is cut after kMaxLineBytes - 1 bytes and the rest starts a new line, so a
// child that never ends its line cannot make the buffer grow without bound.
inline constexpr std::size_t kMaxLineBytes = 65536;

// Rewrites the text of one line (no line feed) before it is stamped, e.g.
// from the child's code page into UTF-8. Runs under the writer's lock.
using LineTransform = std::function<std::string(std::string_view line)>;

class Model;

// A writer with an empty buffer over `sink`, which it shares and does not own.
// `prefix` follows the stamp and its space and carries its own trailing space.
// Without a transform the child's bytes pass unchanged.
std::unique_ptr<Model> New(base::Writer& sink, std::string prefix, Clock clock = {},
                           LineTransform transform = {});

// Turns one output stream of the child into log lines: cuts the stream at line
// feeds, puts the local date and time and the prefix in front of each line and
// hands all lines of one call to the sink in one write. A line whose end has
// not arrived yet is held for the next call or for Flush.
// Write and Flush may be called from any thread; each holds the writer's lock
// for the whole call, the sink write included, so the lines of one call reach
// the sink together and in order.
class Model : public base::Writer {
 public:
  // Emits every line that `block` completes ("YYYY-MM-DD HH:MM:SS prefix
  // text\n", the clock read once per call, at its first line, and shared by
  // all lines of the call; one carriage return before the line feed dropped)
  // in one sink write; a line longer than kMaxLineBytes - 1 goes out in
  // pieces of that length; lines are cut by these rules on the bytes as they
  // came and only then transformed. The whole block always counts as taken;
  // the error is the sink's. A held tail survives a failing sink.
  base::WriteResult Write(std::string_view block) override;

  // Writes the held tail, if any, unchanged as one line with a millisecond
  // stamp, and empties the buffer whether or not the sink took it.
  base::Error Flush();

  // From now on each Write that emits a line stores the coarse monotonic
  // time (platform::CoarseMonotonic, in ns) in `clock`: all the silence
  // check asks of the output path. Set before the first Write.
  void NoteLinesIn(std::atomic<std::int64_t>* clock) { lineClock = clock; }

 private:
  friend std::unique_ptr<Model> New(base::Writer&, std::string, Clock, LineTransform);
  Model(base::Writer& sink, std::string prefix, Clock clock, LineTransform transform);

  std::size_t finishHeldLine(std::string_view block);
  void cutLines(std::string_view data);
  void appendLine(std::string_view held, std::string_view text, bool endsAtLineFeed);
  const std::string& lineHead();
  char* extendOutput(std::size_t length);

  base::Writer& writer;
  std::string prefix;
  std::mutex mu;
  std::string buffer;  // the unterminated tail: no line feed, fewer than kMaxLineBytes bytes
  Clock clock;
  LineTransform transform;       // empty: bytes unchanged
  std::string transformInput;    // held part and new part of a line, joined for the transform
  std::unique_ptr<char[]> out;   // the block being built; kept to spare an allocation per call
  std::size_t outSize = 0;
  std::size_t outCapacity = 0;
  bool headForCall = false;      // `head` is this call's: the clock was read for it
  std::int64_t headSecond = 0;   // the second that `head` shows, when headValid
  bool headValid = false;
  std::string head;              // stamp, space and prefix: how every line of that second starts
  std::atomic<std::int64_t>* lineClock = nullptr;
};
}  // namespace timestampPrefixWriter
