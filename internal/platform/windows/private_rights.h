#pragma once
// The rights of the files only korvalen's own may touch (the folder lock,
// the state file): a protected DACL with full control for SYSTEM,
// Administrators and the account korvalen runs as, so nothing the folder
// would pass on adds anyone.
namespace platform::win {
class PrivateRights {
 public:
  PrivateRights();
  ~PrivateRights();
  PrivateRights(const PrivateRights&) = delete;
  PrivateRights& operator=(const PrivateRights&) = delete;

  // For SECURITY_ATTRIBUTES of a new file; null when it could not be made,
  // and the file then gets the folder's.
  void* Descriptor() const { return descriptor; }
  // A file left by an older korvalen, or made by someone else, gets the
  // same rights as a new one.
  void ApplyTo(void* file) const;

 private:
  void* descriptor = nullptr;
};
}  // namespace platform::win
