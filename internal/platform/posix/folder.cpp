// The folder of korvalen's files on POSIX: a descriptor opened once, with
// every later name looked up through the *at calls on it.
#include "internal/platform/folder.h"

#include <errno.h>
#include <fcntl.h>

#include "internal/platform/posix/place.h"

namespace platform {
namespace {
using posix::Place;

class PosixFolder : public Folder {
 public:
  explicit PosixFolder(Place place) : place(std::move(place)) {}

  std::string PathOf(const std::string& name) const override { return place.Show(name); }
  base::Result<std::optional<FileInfo>> Stat(const std::string& name) override { return posix::StatAt(place, name); }
  base::Result<std::unique_ptr<File>> OpenAppend(const std::string& name) override {
    return posix::OpenAppendAt(place, name);
  }
  base::Result<std::unique_ptr<File>> Create(const std::string& name, std::uint32_t mode) override {
    return posix::CreateAt(place, name, mode);
  }
  base::Result<std::unique_ptr<File>> OpenRead(const std::string& name) override {
    return posix::OpenReadAt(place, name);
  }
  base::Error Rename(const std::string& from, const std::string& to) override {
    return posix::RenameAt(place, from, to);
  }
  base::Error ReplaceWhole(const std::string& name, std::string_view content, bool privateFile) override {
    return posix::ReplaceWholeAt(place, name, content, privateFile);
  }
  base::Error Remove(const std::string& name) override { return posix::RemoveAt(place, name); }
  base::Result<std::vector<DirectoryEntry>> List() override { return posix::ListAt(place, "."); }
  LockAttempt Lock(const std::string& name) override { return posix::LockAt(place, name); }

 private:
  const Place place;
};
}  // namespace

base::Result<std::shared_ptr<Folder>> OpenFolder(const std::string& path) {
  const std::string opened = path.empty() ? "." : path;
  // Read access for listing; the folder itself may be a link, as its path
  // was chosen by whoever started us.
  posix::UniqueFd fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return {nullptr, posix::PathError("open", opened, errno)};
  auto held = std::make_shared<const posix::UniqueFd>(std::move(fd));
  return {std::make_shared<PosixFolder>(Place{std::move(held), path}), {}};
}
}  // namespace platform
