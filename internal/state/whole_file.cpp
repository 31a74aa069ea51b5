#include "internal/state/whole_file.h"

#include "internal/platform/platform.h"

namespace state {
base::Error WriteWholeFile(const std::string& path, std::string_view content, std::uint32_t mode) {
  const std::string temporary = path + ".tmp";
  auto [file, err] = platform::Create(temporary, mode);
  if (err) {
    // Left by a korvalen killed mid-write, or planted: it goes, and the
    // create is tried once more, refusing whatever comes back in between.
    if (platform::Remove(temporary)) return err;
    auto retried = platform::Create(temporary, mode);
    if (retried.err) return retried.err;
    file = std::move(retried.value);
  }
  base::Error writeErr = file->Write(content).err;
  const base::Error closeErr = file->Close();
  if (!writeErr) writeErr = closeErr;
  if (!writeErr) writeErr = platform::RenameOver(temporary, path);
  if (writeErr) platform::Remove(temporary);
  return writeErr;
}
}  // namespace state
