// Handing back what start-up alone needed. Code and read-only data of the
// program are mapped from its file; every page start-up touched (the
// configuration parser, the C++ library's initialisation) would stay mapped,
// and counted as the supervisor's own, for its whole life. Unmapping them
// costs nothing lasting: the pages stay in the system's file cache, and what
// the run loop uses comes back at its first touch.
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "internal/platform/platform.h"

namespace platform {
namespace {
int dropReadOnlySegments(dl_phdr_info* info, std::size_t, void*) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    // Writable segments hold the program's state; relocated ones (the
    // read-only-after-relocation part) live inside them and are skipped too.
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
    const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
    const std::uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
  }
  return 0;
}
}  // namespace

void ReleaseStartupMemory() {
  ::malloc_trim(0);
  ::dl_iterate_phdr(dropReadOnlySegments, nullptr);
}
}  // namespace platform
