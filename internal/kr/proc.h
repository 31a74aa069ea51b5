#pragma once

namespace kr {
// How the child is started beyond its command line: a new record for every
// run. The emergency stop command gets none of these.
struct LaunchAttributes {
  bool hideWindow = false;       // Windows: STARTF_USESHOWWINDOW with SW_HIDE
  bool newProcessGroup = false;  // the child leads a group of its own, so a
                                 // Ctrl+C at the console reaches only us
};

LaunchAttributes getSysProcAttr();
}  // namespace kr
