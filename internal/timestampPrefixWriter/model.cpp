#include "internal/timestampPrefixWriter/model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "internal/platform/platform.h"
#include "internal/timestampPrefixWriter/stamp.h"

namespace timestampPrefixWriter {
namespace {
// An output block above this size is given back after the call instead of
// being kept for the next one: pipe reads are at most 32 KiB, so only an
// unusually large caller gets there.
constexpr std::size_t kKeptOutputCapacity = 1 << 20;
}  // namespace

std::unique_ptr<Model> New(base::Writer& sink, std::string prefix, Clock clock, LineTransform transform) {
  if (!clock) clock = [] { return std::chrono::system_clock::now(); };
  return std::unique_ptr<Model>(new Model(sink, std::move(prefix), std::move(clock), std::move(transform)));
}

Model::Model(base::Writer& sink, std::string prefix, Clock clock, LineTransform transform)
    : writer(sink), prefix(std::move(prefix)), clock(std::move(clock)), transform(std::move(transform)) {}

base::WriteResult Model::Write(std::string_view block) {
  std::lock_guard lock(mu);
  outSize = 0;
  headForCall = false;
  std::size_t taken = 0;
  if (!buffer.empty()) taken = finishHeldLine(block);
  cutLines(block.substr(taken));

  base::Error err;
  if (outSize != 0) {
    if (lineClock != nullptr) lineClock->store(platform::CoarseMonotonic().count(), std::memory_order_relaxed);
    err = writer.Write(std::string_view(out.get(), outSize)).err;
  }
  if (outCapacity > kKeptOutputCapacity) {
    out.reset();
    outCapacity = 0;
  }
  return {block.size(), std::move(err)};
}

base::Error Model::Flush() {
  std::lock_guard lock(mu);
  if (buffer.empty()) return {};
  const platform::CivilTime local = platform::ToLocal(clock());
  std::string line;
  line.reserve(24 + prefix.size() + buffer.size() + 1);
  AppendDateTime(line, local, '-');
  AppendMilliseconds(line, local.millisecond);
  line += ' ';
  line += prefix;
  // A trailing carriage return stays: this is not a line end.
  line += transform ? transform(buffer) : buffer;
  line += '\n';
  buffer.clear();
  return writer.Write(line).err;
}

// The held tail and the start of `block` make one line; the tail is not
// copied on, so a long line held over many calls costs no extra copies.
// Returns how many bytes of `block` went into the line or the buffer.
std::size_t Model::finishHeldLine(std::string_view block) {
  // The line feed may still come within `room` bytes of the block.
  const std::size_t room = kMaxLineBytes - buffer.size();
  const std::size_t window = std::min(room, block.size());
  const void* lineFeed = std::memchr(block.data(), '\n', window);
  std::size_t taken;
  if (lineFeed != nullptr) {
    const auto end = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - block.data());
    appendLine(buffer, block.substr(0, end), true);
    taken = end + 1;
  } else if (block.size() >= room) {
    appendLine(buffer, block.substr(0, room - 1), false);
    taken = room - 1;
  } else {
    buffer.append(block);
    return block.size();
  }
  buffer.clear();
  return taken;
}

void Model::cutLines(std::string_view data) {
  while (!data.empty()) {
    const std::size_t window = std::min(data.size(), kMaxLineBytes);
    const void* lineFeed = std::memchr(data.data(), '\n', window);
    if (lineFeed != nullptr) {
      const auto end = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - data.data());
      appendLine({}, data.substr(0, end), true);
      data.remove_prefix(end + 1);
    } else if (window == kMaxLineBytes) {
      // Too long to hold: out goes a piece of its own, and the rest begins
      // the next line.
      appendLine({}, data.substr(0, kMaxLineBytes - 1), false);
      data.remove_prefix(kMaxLineBytes - 1);
    } else {
      buffer.assign(data);
      return;
    }
  }
}

// Appends "stamp prefix held+text\n". A line that ended at a line feed loses
// one carriage return right before it, the end of a CRLF pair; a piece cut
// off an over-long line keeps its bytes as they are.
void Model::appendLine(std::string_view held, std::string_view text, bool endsAtLineFeed) {
  if (endsAtLineFeed) {
    if (!text.empty()) {
      if (text.back() == '\r') text.remove_suffix(1);
    } else if (!held.empty() && held.back() == '\r') {
      held.remove_suffix(1);
    }
  }
  std::string converted;
  if (transform) {
    transformInput.assign(held);
    transformInput.append(text);
    converted = transform(transformInput);
    held = {};
    text = converted;
  }
  const std::string& start = lineHead();
  char* to = extendOutput(start.size() + held.size() + text.size() + 1);
  std::memcpy(to, start.data(), start.size());
  to += start.size();
  if (!held.empty()) std::memcpy(to, held.data(), held.size());
  to += held.size();
  if (!text.empty()) std::memcpy(to, text.data(), text.size());
  to[text.size()] = '\n';
}

// Makes room for `length` more bytes of the output block and returns where
// they go. A plain array rather than a string: a string would fill the new
// bytes only for them to be overwritten at once.
char* Model::extendOutput(std::size_t length) {
  if (outSize + length > outCapacity) {
    const std::size_t capacity = std::max(2 * outCapacity, outSize + length);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (outSize != 0) std::memcpy(grown.get(), out.get(), outSize);
    out = std::move(grown);
    outCapacity = capacity;
  }
  char* at = out.get() + outSize;
  outSize += length;
  return at;
}

// "YYYY-MM-DD HH:MM:SS prefix" for the moment of this call. The clock is
// read once per call, at its first line: the lines of one pipe read arrived
// together and share their second. The calendar conversion runs only when
// the second has changed, which keeps it off the path of a busy stream.
const std::string& Model::lineHead() {
  if (headForCall) return head;
  headForCall = true;
  const auto now = clock();
  const std::int64_t second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (!headValid || second != headSecond) {
    head.clear();
    AppendDateTime(head, platform::ToLocal(now), '-');
    head += ' ';
    head += prefix;
    headSecond = second;
    headValid = true;
  }
  return head;
}
}  // namespace timestampPrefixWriter
