#include "net/http_client.hpp"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>

#include "net/curl_handle.hpp"
#include "net/proxy.hpp"

namespace net {
namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response (after a redirect) starts a new header list
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) {
        s.remove_suffix(1);
      }
      return std::string(s);
    };
    headers->emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

struct Stream {
  CURL* curl;
  const std::function<bool(std::string_view)>* sink;
  const Progress* progress;
  const Cancel* cancel;
  bool sink_failed = false;
  bool stopped_at_head = false;  // a failed answer: decided on its head, its body never read
  bool https_every_hop = true;
  bool location = false;  // the head being read names a redirect target
  long status = 0;        // of the response whose body is arriving
  std::uint64_t received = 0;
};

bool is_header(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// Reads each response's head as it arrives: whether it came over HTTPS, and at its end whether
// the answer is a success, a redirect that will be followed, or a failure whose body we do not
// want (a short or endless error body must not turn the status into a body error).
size_t on_stream_header(char* data, size_t size, size_t count, void* user) {
  auto* stream = static_cast<Stream*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    stream->status = 0;
    stream->location = false;
    char* scheme = nullptr;
    curl_easy_getinfo(stream->curl, CURLINFO_SCHEME, &scheme);
    if (scheme == nullptr || strcasecmp(scheme, "https") != 0) stream->https_every_hop = false;
  } else if (is_header(line, "location")) {
    stream->location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(stream->curl, CURLINFO_RESPONSE_CODE, &code);
    stream->status = code;
    const bool interim = code >= 100 && code <= 199;
    const bool redirect = code >= 300 && code <= 399 && stream->location;
    if (!interim && !redirect && (code < 200 || code > 299)) {
      stream->stopped_at_head = true;
      return 0;
    }
  }
  return size * count;
}

// The Content-Length of the response being read, if it sent one.
std::optional<std::uint64_t> announced_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

size_t on_stream(char* data, size_t size, size_t count, void* user) {
  auto* stream = static_cast<Stream*>(user);
  if (stream->status == 0) curl_easy_getinfo(stream->curl, CURLINFO_RESPONSE_CODE, &stream->status);
  const long status = stream->status;
  if (status < 200 || status > 299) return size * count;  // a failed answer's body is dropped
  // While data pours in, one call of the multi handle can take many chunks: stop between them.
  if (stream->cancel != nullptr && stream->cancel->cancelled()) return 0;
  if (!(*stream->sink)(std::string_view(data, size * count))) {
    stream->sink_failed = true;
    return 0;
  }
  stream->received += size * count;
  if (*stream->progress) (*stream->progress)(stream->received, announced_length(stream->curl));
  return size * count;
}

// The transfer driven through a multi handle, so that `cancel` can wake it while it waits for
// data; the easy interface would only notice at its next once-a-second check.
CURLcode perform_cancellable(CURL* h, Cancel& cancel, bool& cancelled) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  {
    CancelScope scope(&cancel, multi.get());
    for (;;) {
      if (cancel.cancelled()) {
        cancelled = true;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        break;
      }
      if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), h);
  return result;
}

}  // namespace

Transfer get(const std::string& url, const std::function<bool(std::string_view)>& sink,
             long max_redirects, bool https_only, const Progress& progress, Cancel* cancel) {
  Transfer t;
  CurlHandle curl = reusable_curl_handle();
  if (!curl) {
    t.error = "error sending request for url (" + url + ")";
    return t;
  }
  CURL* h = curl.get();
  Stream stream{h, &sink, &progress, cancel};
  // A proxy's own answer to CONNECT is no response of the server's.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  apply_proxy(h, url);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
  if (https_only) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  // Larger reads mean fewer writes for big installers; memory stays bounded by this buffer.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_stream);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &stream);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_stream_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &stream);
  const CURLcode rc =
      cancel != nullptr ? perform_cancellable(h, *cancel, t.cancelled) : curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
  if (cancel != nullptr && cancel->cancelled()) t.cancelled = true;
  if (t.cancelled) return t;
  t.sink_failed = stream.sink_failed;
  t.https_every_hop = stream.https_every_hop && t.status != 0;
  if (auto refusal = proxy_login_refusal(h)) {
    t.status = 0;
    t.error = "error sending request for url (" + url + "): " + *refusal;
    return t;
  }
  if (stream.stopped_at_head) {
    t.status = stream.status;
    return t;
  }
  t.received = stream.received;
  t.total = announced_length(h);
  if (rc == CURLE_OK || t.sink_failed) return t;
  // Only HTTPS is enabled then: any other scheme, first or after a redirect, is refused here.
  if (https_only && rc == CURLE_UNSUPPORTED_PROTOCOL) t.left_https = true;
  if (rc == CURLE_TOO_MANY_REDIRECTS) {
    t.error = "error following redirect for url (" + url + ")";
  } else if (t.status != 0 && (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE ||
                               rc == CURLE_BAD_CONTENT_ENCODING || rc == CURLE_WRITE_ERROR)) {
    // The answer had begun: what failed is reading its body.
    t.error = "request or response body error";
  } else {
    t.error = "error sending request for url (" + url + ")";
  }
  return t;
}

Result<Response> perform(const Request& request) {
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return Error{"header " + name.substr(0, name.find_first_of("\r\n")) + " holds a line break"};
    }
  }
  CurlHandle curl = new_curl_handle();
  if (!curl) return Error{"cannot create an HTTP client"};
  Response response;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  apply_proxy(h, request.url);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (!request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  if (request.total_time.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_time.count()));
  }
  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list,
                                                                          curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (auto refusal = proxy_login_refusal(h)) {
      return Error{"error sending request for url (" + request.url + "): " + *refusal};
    }
    return Error{*error != '\0' ? error : curl_easy_strerror(rc)};
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

WholeDocument get_whole(const WholeGet& get) {
  WholeDocument out;
  auto curl = reusable_curl_handle();
  if (!curl) {
    out.failure = WholeGetFailure::NoClient;
    return out;
  }
  CURL* h = curl.get();
  struct Sink {
    std::string* body;
    std::size_t max;
  } sink{&out.body, get.max_bytes};
  auto on_chunk = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    auto* s = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (s->body->size() + n > s->max) return 0;
    s->body->append(data, n);
    return n;
  };
  char error[CURL_ERROR_SIZE] = {};
  const std::string accept = "Accept: " + get.accept;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, accept.c_str()), curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_URL, get.url.c_str());
  apply_proxy(h, get.url);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // A clear-text hop would let anyone on the path change the document.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(get.connect_time.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(get.total_time.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(get.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_chunk);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED) {
    out.failure = WholeGetFailure::TooLarge;
  } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    out.failure = WholeGetFailure::LeftHttps;
  } else if (rc != CURLE_OK) {
    out.failure = WholeGetFailure::Failed;
    const auto refusal = proxy_login_refusal(h);
    out.error = refusal ? *refusal : *error != '\0' ? error : curl_easy_strerror(rc);
  } else {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  }
  return out;
}

}  // namespace net
