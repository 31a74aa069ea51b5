#pragma once
#include <string>

#include "internal/base/error.h"

// The service's event source in the Application log: the registry key that
// tells Event Viewer which file holds the texts of its events.
namespace platform::win {

// An error when a source named `name` exists with another message file:
// it belongs to some other program.
base::Error CheckEventSourceFree(const std::string& name, const std::wstring& program);

// Creates (or takes over our own) source `name` with `program` as its message file.
base::Error AddEventSource(const std::string& name, const std::wstring& program);

// Deletes source `name` if it is ours; a missing one is no error.
base::Error RemoveEventSource(const std::string& name, const std::wstring& program);

}  // namespace platform::win
