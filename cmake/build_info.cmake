# Writes OUTPUT, a header with the commit the sources are at and the day of
# the build (UTC, or SOURCE_DATE_EPOCH's), for -version. Run at every build,
# so a new commit is never reported as the old one; the file is rewritten only
# when its text changes, so an unchanged build compiles nothing again.
# Without git or outside a clone the commit is "unknown"; uncommitted changes
# add "-dirty". The clone may be another account's (a build as root): its
# commit is read all the same.
set(commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -c safe.directory=* -C ${SOURCE_DIR} rev-parse --show-toplevel
                  --short=12 HEAD
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE headFailed ERROR_QUIET)
  # Sources unpacked inside some other clone are not that clone's commit.
  string(REPLACE "\n" ";" found "${found}")
  list(LENGTH found parts)
  if(NOT headFailed AND parts EQUAL 2)
    list(GET found 0 top)
    list(GET found 1 head)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(NOT top STREQUAL source)
      set(head "")
    endif()
  endif()
  if(NOT headFailed AND head)
    set(commit ${head})
    execute_process(COMMAND ${GIT_EXECUTABLE} -c safe.directory=* -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE statusFailed ERROR_QUIET)
    if(NOT statusFailed AND changes)
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()
string(TIMESTAMP day "%Y-%m-%d" UTC)
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT
     "#pragma once\n#define KORVALEN_COMMIT \"${commit}\"\n#define KORVALEN_BUILD_DATE \"${day}\"\n")
