#pragma once
#include <string>
#include <string_view>

#include "internal/base/writer.h"
#include "internal/platform/platform.h"

namespace control {
// `korvalen -restart` / `-reload`: asks the korvalen running in `folder` for
// the request, found only through the lock it holds on `lockName` there.
// One line on `out` when it took the request (the exit code then 0), else
// one on `err` (1): none runs there, it is stopping, the request could not
// be handed over.
int SendRequest(platform::Request request, const std::string& folder, const std::string& lockName,
                base::Writer& out, base::Writer& err);
// `korvalen -signal NAME`: asks the korvalen running in `folder`, found the
// same way, to pass the signal NAME on to its application. An unknown name
// is refused at once (exit code 2), without asking.
int SendSignal(std::string_view name, const std::string& folder, const std::string& lockName, base::Writer& out,
               base::Writer& err);
}  // namespace control
