#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A loopback HTTP server for the health tests, on both systems: it answers
// each connection with the next entry of a plan, the last entry repeating:
//   a status code ("200", "301", "503")  that status line and an empty body
//   garbage                               a line that is no HTTP
//   raw:BYTES                             BYTES as they are
//   hang                                  stops accepting: connections wait
//                                         unanswered while the process runs
//   close                                 closes the port: connections are refused
//   an entry followed by "!N"             once answered, the process exits with N
// Each connection answered prints nothing, so a silence test is not fooled.
namespace test_http {
// Listens on 127.0.0.1:`port` (0: any free port); the port, or 0 when it
// is taken.
int Listen(int port);
// Serves the listening socket of the last Listen by `plan`, for `connections`
// connections (-1: until the plan hangs or closes), on the calling thread.
void Serve(const std::vector<std::string>& plan, int connections);
// A port of 127.0.0.1 where a connect is never answered: a listener whose
// queue is full. 0 when the system answers connects anyway.
int ListenDeaf();
// A port of 127.0.0.1 that nothing listens on now, for a child to listen
// on: the system picks it, so runs side by side never share one. Empty
// when no socket can be had.
std::string FreePort();
}  // namespace test_http
