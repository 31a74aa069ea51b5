#pragma once
#include <cstdint>

#include "internal/base/error.h"

namespace platform::win {

// Private committed bytes summed over the processes of `job`, or those of
// `process` alone when there is no job (null). A process that ends while
// it is read counts for nothing.
base::Result<std::int64_t> TreeCommittedBytes(void* job, void* process);

}  // namespace platform::win
