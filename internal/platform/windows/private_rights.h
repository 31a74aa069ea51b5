#pragma once
#include <string>

// The rights of korvalen's own private files on Windows: what a new log or
// lock file is given, and the test of a file found in their place (see
// private_file.h). Handles are void* here, so this header needs no
// <windows.h>.
namespace platform::win {

// A security descriptor whose DACL admits SYSTEM, the Administrators and
// the account korvalen runs as, protected, so that nothing the folder
// passes on adds anyone. Freed with the object.
class PrivateRights {
 public:
  PrivateRights();
  ~PrivateRights();
  PrivateRights(const PrivateRights&) = delete;
  PrivateRights& operator=(const PrivateRights&) = delete;

  // For SECURITY_ATTRIBUTES; null when it could not be made, and a file
  // made with null gets the folder's rights.
  void* Descriptor() const { return descriptor; }
  // Gives an open file (opened with WRITE_DAC) these rights.
  void ApplyTo(void* file) const;

 private:
  void* descriptor = nullptr;
};

// Whether the open file is korvalen's own private file, by its owner, its
// DACL and its count of names. False whenever one of them cannot be read.
bool IsOwnPrivate(void* file);

// Both rules of private_file.h for the open file, from one reading of its
// rights; both false whenever they cannot be read.
struct FileOwnership {
  bool ownPrivate = false;
  bool ownNoOneElseWrites = false;
};
FileOwnership OwnershipOf(void* file);

}  // namespace platform::win
