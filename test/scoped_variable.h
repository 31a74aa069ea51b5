#pragma once
#include <cstdlib>

namespace testing_env {
// Sets one of the test process's variables (which a korvalen or a child it
// starts inherits) for one test, and removes it afterwards.
struct ScopedVariable {
  ScopedVariable(const char* name, const char* value) : name(name) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
  }
  ~ScopedVariable() {
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value removes it
#else
    unsetenv(name);
#endif
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  const char* name;
};
}  // namespace testing_env
