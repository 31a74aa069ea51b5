#!/bin/bash
# wine-run.sh DEFAULT_PREFIX PROGRAM.exe [ARGS...]
# Runs a Windows test program under wine with one long-lived wine server whose
# services hold none of the caller's descriptors: otherwise ctest waits for
# its output pipe until the server winds down, seconds after every test.
default_prefix=$1; shift
export WINEPREFIX="${WINEPREFIX:-$default_prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
WINE=/usr/lib/wine/wine64; WINESERVER=/usr/lib/wine/wineserver64
detached() {  # stdio on /dev/null, every other inherited descriptor closed
  ( for fd in /proc/$BASHPID/fd/*; do fd=${fd##*/}
      if [ "$fd" -gt 2 ] && [ "$fd" -ne 255 ]; then eval "exec $fd>&-"; fi; done
    exec "$@" </dev/null >/dev/null 2>&1 )
}
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"; flock 9   # parallel tests would race to make the prefix
if [ ! -d "$WINEPREFIX/drive_c" ]; then detached "$WINE" wineboot --init; detached "$WINESERVER" -w; fi
if detached "$WINESERVER" -p60; then detached "$WINE" wineboot; fi   # 0: started here; 2: one runs
exec 9>&-
exec "$WINE" "$@"
