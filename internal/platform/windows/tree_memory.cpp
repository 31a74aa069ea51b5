#include "internal/platform/windows/tree_memory.h"

#include <windows.h>
#include <psapi.h>

#include <vector>

#include "internal/platform/windows/common.h"

namespace platform::win {
namespace {
// Far more than any tree a supervised application keeps; the list grows to
// what the job reports if it is longer.
constexpr DWORD kFirstListLength = 256;

// The commit charge: PagefileUsage, which the system documents as the same
// figure as PROCESS_MEMORY_COUNTERS_EX's PrivateUsage (Wine fills only the
// former).
std::int64_t privateBytes(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
  return static_cast<std::int64_t>(counters.PagefileUsage);
}
}  // namespace

base::Result<std::int64_t> TreeCommittedBytes(void* job, void* process) {
  if (job == nullptr) return {privateBytes(process), {}};
  DWORD length = kFirstListLength;
  std::vector<char> buffer;
  JOBOBJECT_BASIC_PROCESS_ID_LIST* list = nullptr;
  for (;;) {
    buffer.assign(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + length * sizeof(ULONG_PTR), 0);
    list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()), nullptr)) {
      if (list->NumberOfProcessIdsInList >= list->NumberOfAssignedProcesses) break;
    } else if (::GetLastError() != ERROR_MORE_DATA) {
      return {0, CallError("QueryInformationJobObject", ::GetLastError())};
    }
    length = list->NumberOfAssignedProcesses + 16;
  }
  std::int64_t bytes = 0;
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
    UniqueHandle member(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(list->ProcessIdList[i])));
    if (member.Valid()) bytes += privateBytes(member.Get());
  }
  return {bytes, {}};
}
}  // namespace platform::win
