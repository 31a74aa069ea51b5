#include "internal/rotatinglog/gzip.h"

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/base/format.h"

namespace rotatinglog {
namespace {
constexpr std::string_view kMsgOpenFailed = "failed to open log file: %v";
constexpr std::string_view kMsgStatFailed = "failed to stat log file: %v";
constexpr std::string_view kMsgOpenCompressedFailed = "failed to open compressed log file: %v";
constexpr std::string_view kMsgCompressFailed = "failed to compress log file: %v";

// The compressed file is written under this longer name and renamed when
// whole; no backup's name ends so, so the clean-up never takes it for one.
constexpr const char* kPartialSuffix = ".partial";
// A backup that someone else made lends its mode to nothing.
constexpr std::uint32_t kOwnerOnly = 0600;

constexpr std::size_t kChunk = 64 * 1024;
// Deflate's largest window, plus 16: zlib then writes a gzip header and
// trailer around the stream instead of its own.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemLevel = 8;

base::Error wrap(std::string_view format, const base::Error& err) {
  return base::Error(base::Format(format, {err.Text()}));
}

// Ends the deflate state on every way out.
struct Deflater {
  z_stream stream{};
  bool ready = false;
  Deflater() {
    ready = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                         Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

// Hands the compressor everything it has produced for the current input.
base::Error drain(Deflater& z, int flush, std::vector<char>& output, platform::File& out) {
  do {
    z.stream.next_out = reinterpret_cast<Bytef*>(output.data());
    z.stream.avail_out = static_cast<uInt>(output.size());
    if (deflate(&z.stream, flush) == Z_STREAM_ERROR) return base::Error("deflate failed");
    const std::size_t have = output.size() - z.stream.avail_out;
    if (have == 0) continue;
    auto [n, err] = out.Write(std::string_view(output.data(), have));
    if (err) return err;
    if (n != have) return base::Error("short write");
  } while (z.stream.avail_out == 0);
  return {};
}

base::Error deflateFile(platform::File& in, platform::File& out) {
  Deflater z;
  if (!z.ready) return base::Error("deflate init failed");
  std::vector<char> input(kChunk), output(kChunk);
  for (;;) {
    auto [n, err] = in.Read(input.data(), input.size());
    if (err) return err;
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.stream.next_in = reinterpret_cast<Bytef*>(input.data());
    z.stream.avail_in = static_cast<uInt>(n);
    if (auto drained = drain(z, flush, output, out)) return drained;
    if (flush == Z_FINISH) return {};
  }
}
}  // namespace

base::Error compressFile(FileSystem& files, const std::string& path) {
  const std::string target = path + ".gz";
  const std::string partial = target + kPartialSuffix;
  auto [in, openErr] = files.OpenRead(path);
  if (openErr) return wrap(kMsgOpenFailed, openErr);
  auto [info, statErr] = files.Stat(path);
  if (!statErr && !info) statErr = base::Error("stat " + path + ": file vanished");
  if (statErr) {
    in->Close();
    return wrap(kMsgStatFailed, statErr);
  }
  // Left by a run that was stopped half-way, or put there by someone else;
  // removing a name never touches what a link there points to.
  files.Remove(partial);
  auto [out, createErr] = files.Create(partial, info->ours ? info->mode : kOwnerOnly);
  if (createErr) {
    in->Close();
    return wrap(kMsgOpenCompressedFailed, createErr);
  }
  base::Error err = deflateFile(*in, *out);
  if (!err) err = out->Sync();
  const base::Error outClosed = out->Close();
  if (!err) err = outClosed;
  const base::Error inClosed = in->Close();
  if (!err) err = inClosed;
  // Only a finished stream gets the final name, so a stop at any moment
  // leaves either no ".gz" or a whole one.
  if (!err) err = files.Rename(partial, target);
  if (err) {
    files.Remove(partial);
    return wrap(kMsgCompressFailed, err);
  }
  if (auto removeErr = files.Remove(path)) {
    // The backup stays and is compressed again by the next run.
    files.Remove(target);
    return wrap(kMsgCompressFailed, removeErr);
  }
  return {};
}
}  // namespace rotatinglog
