/*
 * Runs ReadFinalStatus over a table of received bytes and compares the verdict, the code and the
 * status line it returns. The rows go from plain status lines, through cut-off input and leading
 * empty lines, to interim answers and lines that break the status format. Rows are independent: a
 * call parses its text from the start and keeps nothing for the next.
 */
#include "internal/health/http_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using Kind = health::HttpStatus::Kind;

TEST(ReadFinalStatus, WhatArrivedSoFar) {
  const struct {
    std::string received;
    // False means more bytes may still come. The same text can end differently: an interim answer
    // with its empty line and nothing after it is Incomplete when false, Closed when true.
    bool complete;
    Kind want;
    int code;
    // An empty string here leaves the returned line uncompared unless the row wants Final.
    const char* line;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", false, Kind::Final, 200, "HTTP/1.1 200 OK"},
      {"HTTP/1.0 503 Planned\r\nContent-Length: 0\r\n\r\n", false, Kind::Final, 503, "HTTP/1.0 503 Planned"},
      {"HTTP/1.1 204\n", false, Kind::Final, 204, "HTTP/1.1 204"},
      {"HTTP/1.1 200 OK", false, Kind::Incomplete, 0, ""},
      {"HTTP/1.1 200 OK", true, Kind::Final, 200, "HTTP/1.1 200 OK"},  // closed right after it
      {"HTTP/1.1 200 OK\r", true, Kind::Final, 200, "HTTP/1.1 200 OK"},
      {"", false, Kind::Incomplete, 0, ""},
      {"", true, Kind::Closed, 0, ""},
      // One leading empty line is passed over; a second is not.
      {"\r\nHTTP/1.1 200 OK\r\n", false, Kind::Final, 200, "HTTP/1.1 200 OK"},
      {"\nHTTP/1.1 200 OK\r\n", false, Kind::Final, 200, "HTTP/1.1 200 OK"},
      {"\r\n", false, Kind::Incomplete, 0, ""},
      {"\r\n\r\nHTTP/1.1 200 OK\r\n", false, Kind::NotHttp, 0, ""},
      // Interim answers, with or without header lines, come before the final one.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", false, Kind::Final, 200, "HTTP/1.1 200 OK"},
      {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 102 x\r\n\r\nHTTP/1.1 503 Busy\r\n", false, Kind::Final,
       503, "HTTP/1.1 503 Busy"},
      {"HTTP/1.1 100 Continue\r\n", false, Kind::Incomplete, 0, ""},
      {"HTTP/1.1 100 Continue\r\nX: y\r\n", false, Kind::Incomplete, 0, ""},
      {"HTTP/1.1 100 Continue\r\n\r\n", false, Kind::Incomplete, 0, ""},
      {"HTTP/1.1 100 Continue\r\n\r\n", true, Kind::Closed, 0, ""},
      {"HTTP/1.1 100 Continue\r\nX: y", true, Kind::Closed, 0, ""},
      // Not a status line.
      {"HTTP/ 200 x\r\n", false, Kind::NotHttp, 0, "HTTP/ 200 x"},
      {"HTTP/1 200 x\r\n", false, Kind::NotHttp, 0, "HTTP/1 200 x"},
      {"HTTP/1.1  200 x\r\n", false, Kind::NotHttp, 0, "HTTP/1.1  200 x"},
      {"HTTP/1.1 20 x\r\n", false, Kind::NotHttp, 0, "HTTP/1.1 20 x"},
      {"HTTP/1.1 2000\r\n", false, Kind::NotHttp, 0, "HTTP/1.1 2000"},
      {"HTTP/1.1 2x0 OK\r\n", false, Kind::NotHttp, 0, "HTTP/1.1 2x0 OK"},
      {"HTTP/a.1 200 OK\r\n", false, Kind::NotHttp, 0, "HTTP/a.1 200 OK"},
      {"http/1.1 200 OK\r\n", false, Kind::NotHttp, 0, "http/1.1 200 OK"},
      {"hello there\r\n", false, Kind::NotHttp, 0, "hello there"},
      {"HTTP/1.1 100 Continue\r\n\r\nSSH-2.0\r\n", false, Kind::NotHttp, 0, "SSH-2.0"},
  };
  for (const auto& c : cases) {
    // Some texts appear twice and differ only in the flag, so the trace names both; the printed
    // form escapes the line ends, which decide many rows.
    SCOPED_TRACE(testing::PrintToString(c.received) + (c.complete ? " (complete)" : ""));
    const health::HttpStatus got = health::ReadFinalStatus(c.received, c.complete);
    EXPECT_EQ(c.want, got.kind);
    EXPECT_EQ(c.code, got.code);
    if (c.want == Kind::Final || c.line[0] != '\0') {
      // The string on the right makes this a comparison of contents, not of pointers.
      EXPECT_EQ(c.line, got.line);
    }
  }
}
}  // namespace
