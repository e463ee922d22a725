#pragma once
// How the test server delivers a file's body (TestServer::SetFile). By default: Content-Length,
// byte ranges honoured, full speed.

#include <chrono>
#include <cstddef>
#include <limits>

struct Delivery {
  static constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
  static constexpr unsigned kEveryResponse = std::numeric_limits<unsigned>::max();

  // No Content-Length: chunked transfer encoding, the whole body, Range ignored.
  bool chunked = false;
  // Range is ignored: always 200 with the whole body and its Content-Length.
  bool ignoreRange = false;
  // Every range is answered as if it started at byte 0: a 206 whose Content-Range and body
  // are those of the file's first bytes, of the length asked for.
  bool rangesFromStart = false;

  // After this many body bytes of a response, send nothing more until ReleaseStalls(), the
  // server stops, or `stallFor` has passed; then carry on.
  std::size_t stallAfter = kNever;
  std::chrono::milliseconds stallFor{60000};
  // After this many body bytes of a response (and after a stall at the same point), close the
  // connection: the client sees a truncated body.
  std::size_t abortAfter = kNever;
  // The stall and the abort apply to this many responses of the route, counted from the
  // first; later responses are delivered whole.
  unsigned faultyResponses = kEveryResponse;

  // Body bytes per second on each connection; 0: no limit.
  std::size_t bytesPerSecond = 0;
};
