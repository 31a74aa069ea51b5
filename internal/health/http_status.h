#pragma once
#include <string>
#include <string_view>

// Finding the final status line in what an http server sent back.
namespace health {

struct HttpStatus {
  enum class Kind {
    Incomplete,  // more must arrive before it can be told
    Final,       // `code` and `line` hold the final answer's status
    NotHttp,     // `line` holds what came in place of a status line
    Closed,      // nothing but interim answers, or nothing at all
  } kind = Kind::Incomplete;
  int code = 0;
  std::string line;  // without its line end
};

// Reads `received` from its start: one leading empty line and every 1xx
// interim answer (its status line and its header lines up to the empty
// one) are passed over. A status line is "HTTP/d.d NNN", then the end or a
// blank and a reason. `complete`: nothing more will be read, so a status
// line without its line end is taken as it is.
HttpStatus ReadFinalStatus(std::string_view received, bool complete);
}  // namespace health
