// Blocking HTTP(S) requests through libsoup, on the calling thread: TLS verified, the proxy
// net/proxy.hpp chooses for every connection, and the standard SSL_CERT_FILE honoured so a
// deployment (or a test) can name its trusted CAs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "net/cancel.hpp"

namespace net {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t MAX_PAGE_FETCH_BYTES = 8 * 1024 * 1024;

struct Request {
  std::string url;
  std::string method = "GET";
  Headers headers;
  std::string body;
  long max_redirects = 10;
  std::chrono::milliseconds total_time{0};  // the whole transfer's limit; zero for none
  std::size_t max_body_bytes =
      MAX_PAGE_FETCH_BYTES;  // a longer answer is an error, read no further
};

struct Response {
  long status = 0;
  Headers headers;  // of the final response, in arrival order
  std::string body;
};

// Runs on the calling thread until the transfer ends or `total_time` runs out. A header name or
// value holding a line break is refused before anything is sent: it would smuggle in headers of
// its own.
Result<Response> perform(const Request& request);

// A whole small document, over HTTPS only (redirects too), within a size and a time limit. A
// failed status is decided on the answer's head; its body is never read.
struct WholeGet {
  std::string url;
  std::string accept;  // the Accept header
  std::size_t max_bytes = 0;
  std::chrono::milliseconds connect_time{0};  // until the answer's head has arrived
  std::chrono::milliseconds total_time{0};
  Cancel* cancel = nullptr;  // stops the fetch from another thread
};

enum class WholeGetFailure { None, NoClient, TooLarge, LeftHttps, Failed };

struct WholeDocument {
  long status = 0;
  std::string body;
  WholeGetFailure failure = WholeGetFailure::None;
  std::string error;                // the client's text, for Failed
  bool cancelled = false;           // Failed because its Cancel switch stopped it
  bool timed_out = false;           // Failed because a time limit ran out
  bool too_many_redirects = false;  // Failed for that reason
};

WholeDocument get_whole(const WholeGet& get);

// The outcome of a streamed GET. `error` is empty on a completed transfer (any status); otherwise
// it is the client's text for what went wrong, naming the URL where the request itself failed.
struct Transfer {
  long status = 0;
  std::string error;
  bool sink_failed = false;  // the sink refused a chunk; its own error is the caller's to report
  bool https_every_hop = false;        // every response, redirects included, came over HTTPS
  bool cancelled = false;              // stopped through its Cancel switch
  bool left_https = false;             // with `https_only`: the URL or a redirect was not HTTPS
  std::uint64_t received = 0;          // body bytes the sink took
  std::optional<std::uint64_t> total;  // the final response's announced length
};

// Bytes of the body taken by the sink so far, and the length the server announced (none when it
// sent no Content-Length).
using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Streams the body of a GET to `sink`, only when the final status is a success (2xx): a failed
// answer leaves nothing behind, and its transfer stops at the end of its head. Redirects are
// followed up to `max_redirects`. With `https_only`, neither the URL nor any redirect may leave
// HTTPS. `progress` hears of every chunk the sink took; `cancel` stops the transfer from another
// thread.
Transfer get(const std::string& url, const std::function<bool(std::string_view)>& sink,
             long max_redirects = 10, bool https_only = false, const Progress& progress = {},
             Cancel* cancel = nullptr);

}  // namespace net
