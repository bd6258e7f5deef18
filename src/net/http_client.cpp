/*
 * Turns one libsoup exchange into one of three results: a body streamed to a sink, a complete
 * response held in memory, or a small HTTPS-only document. Each entry point creates an Operation,
 * passes its cancellable to send() on the shared sessions, translates the SendFailure into its own
 * error form, and then gives the body stream to read_body(). The Operation must outlive the body
 * read, because the same cancellable interrupts both the send and the reads. A status outside 2xx
 * ends get() and get_whole() before the body, while perform() reads that body and returns it like
 * any other.
 */
#include "net/http_client.hpp"

#include <memory>

#include "net/exchange.hpp"
#include "net/operation.hpp"
#include "net/proxy.hpp"
#include "net/session.hpp"

namespace net {
namespace {

// Larger reads mean fewer writes for big installers; memory stays bounded by this buffer.
constexpr std::size_t READ_SIZE = 512 * 1024;

std::optional<std::uint64_t> announced_length(SoupMessage* message) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(message);
  // A chunked answer, or one that ends when the connection closes, has no length to compare
  // against, so it yields none rather than zero.
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

Headers response_headers(SoupMessage* message) {
  Headers out;
  // Visits the headers one by one without joining equal names, so two Set-Cookie headers become
  // two pairs. The callback is a plain C function pointer and cannot capture, hence the vector
  // travels as its data argument.
  soup_message_headers_foreach(
      soup_message_get_response_headers(message),
      [](const char* name, const char* value, gpointer data) {
        static_cast<Headers*>(data)->emplace_back(name, value);
      },
      &out);
  return out;
}

// Reads the body into `sink` in chunks; false when reading failed (`error` says why), the sink
// refused a chunk, or `max_bytes` (when not zero) would be passed.
enum class ReadEnd { Done, ReadFailed, SinkRefused, TooLarge };

// After each blocking read, whatever else has already arrived is taken without waiting, up to a
// full buffer: a big installer on a fast link is written in few calls, and nothing received is
// held back while the server goes quiet. An answer that ends before its announced length is cut
// short, whatever the stream says: over a connection the server closes, libsoup can report the
// early end as the end.
template <class Sink>
ReadEnd read_body(GInputStream* body, GCancellable* cancellable, std::size_t max_bytes,
                  std::optional<std::uint64_t> announced, Sink&& sink, std::string& error) {
  auto buffer = std::make_unique<char[]>(READ_SIZE);
  // Without a pollable stream the inner loop below is skipped, and each blocking read goes to the
  // sink by itself.
  GPollableInputStream* pollable =
      G_IS_POLLABLE_INPUT_STREAM(body) &&
              g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(body))
          ? G_POLLABLE_INPUT_STREAM(body)
          : nullptr;
  std::uint64_t total = 0;
  for (;;) {
    GError* e = nullptr;
    gssize n = g_input_stream_read(body, buffer.get(), READ_SIZE, cancellable, &e);
    std::size_t filled = n > 0 ? static_cast<std::size_t>(n) : 0;
    // Stops on a full buffer, on the end (0) or on an error (negative), and leaves that last
    // result in `n` for the checks below. For example, a blocking read of 16384 bytes, another
    // 16384 without waiting and then "would block" give the sink one chunk of 32768.
    while (n > 0 && pollable != nullptr && filled < READ_SIZE) {
      n = g_pollable_input_stream_read_nonblocking(pollable, buffer.get() + filled,
                                                   READ_SIZE - filled, cancellable, &e);
      if (n > 0) filled += static_cast<std::size_t>(n);
    }
    const bool would_block = n < 0 && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    // Nothing more has arrived yet, which is no failure: the error is freed, the gathered bytes go
    // to the sink, and the next round blocks again.
    if (would_block) g_clear_error(&e);
    if (n < 0 && !would_block) {
      error = e->message;
      g_error_free(e);
      return ReadEnd::ReadFailed;
    }
    total += filled;
    // Checked before the sink sees the chunk, so the sink never takes more than the limit. With a
    // limit of 100, chunks of 60 and 50 deliver 60 and then end as TooLarge; exactly 100 passes.
    if (max_bytes != 0 && total > max_bytes) return ReadEnd::TooLarge;
    if (filled > 0 && !sink(std::string_view(buffer.get(), filled))) return ReadEnd::SinkRefused;
    // Tested after the sink call because the end can be met in the same round that gathered the
    // last bytes.
    if (n == 0) {
      // With 1000 bytes announced and 600 received, the end counts as a failure. Without an
      // announced length, the end of the stream has to be believed.
      if (announced && total < *announced) {
        error = "Connection terminated unexpectedly";
        return ReadEnd::ReadFailed;
      }
      return ReadEnd::Done;
    }
  }
}

std::string sending_error(const std::string& url) {
  return "error sending request for url (" + url + ")";
}

}  // namespace

Transfer get(const std::string& url, const std::function<bool(std::string_view)>& sink,
             long max_redirects, bool https_only, const Progress& progress, Cancel* cancel) {
  Transfer t;
  Operation op(cancel);
  Outgoing out{.url = url, .max_redirects = max_redirects, .https_only = https_only};
  Sent sent = send(shared_sessions(), out, op.cancellable());
  // Asked before the failure is looked at, so that a transfer the caller stopped is reported as
  // cancelled, with no error text.
  if (op.cancelled_by_caller()) {
    t.cancelled = true;
    return t;
  }
  switch (sent.failure) {
    case SendFailure::None:
      break;
    case SendFailure::LeftHttps:
      t.left_https = true;
      t.error = sending_error(url);
      return t;
    case SendFailure::TooManyRedirects:
      t.error = "error following redirect for url (" + url + ")";
      return t;
    case SendFailure::ProxyLogin:
      t.error = sending_error(url) + ": " + proxy_login_refusal(sent.url);
      return t;
    case SendFailure::BadUrl:
    case SendFailure::Failed:
      t.error = sending_error(url);
      return t;
  }
  t.status = soup_message_get_status(sent.message);
  t.https_every_hop = sent.https_every_hop;
  // A failed answer leaves nothing behind; its body is never read.
  if (t.status < 200 || t.status > 299) {
    g_input_stream_close(sent.body, nullptr, nullptr);
    return t;
  }
  const auto total = announced_length(sent.message);
  std::string error;
  // The limit of 0 means no size limit here, so TooLarge cannot come back.
  const ReadEnd end = read_body(
      sent.body, op.cancellable(), 0, total,
      [&](std::string_view chunk) {
        if (!sink(chunk)) {
          t.sink_failed = true;
          return false;
        }
        // Counted only after the sink has accepted the chunk; a refused one adds nothing to
        // `received` and is not reported as progress.
        t.received += chunk.size();
        if (progress) progress(t.received, total);
        return true;
      },
      error);
  g_input_stream_close(sent.body, nullptr, nullptr);
  // A cancel wins over whatever the read returned, even a finished body; `status` and `received`
  // keep their values, but `total` stays empty.
  if (op.cancelled_by_caller()) {
    t.cancelled = true;
    return t;
  }
  t.total = total;
  // A refused chunk leaves `error` empty, since `sink_failed` already tells the caller.
  if (end == ReadEnd::ReadFailed) t.error = "request or response body error";
  return t;
}

Result<Response> perform(const Request& request) {
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      // The name is cut at its first line break, so the message stays on one line: "X-A\r\nX-B" is
      // reported as "X-A". The value is never quoted.
      return Error{"header " + name.substr(0, name.find_first_of("\r\n")) + " holds a line break"};
    }
  }
  Operation op;
  // Set before sending, so connecting, redirects and the body all draw on the same time.
  op.limit(request.total_time);
  Outgoing out{.method = request.method,
               .url = request.url,
               .headers = &request.headers,
               .body = &request.body,
               .max_redirects = request.max_redirects};
  Sent sent = send(shared_sessions(), out, op.cancellable());
  const auto timed_out = [&] {
    return Error{"operation timed out after " + std::to_string(request.total_time.count()) +
                 " milliseconds for url (" + request.url + ")"};
  };
  switch (sent.failure) {
    case SendFailure::None:
      break;
    case SendFailure::ProxyLogin:
      return Error{sending_error(request.url) + ": " + proxy_login_refusal(sent.url)};
    case SendFailure::TooManyRedirects:
      return Error{"error following redirect for url (" + request.url + ")"};
    case SendFailure::BadUrl:
    case SendFailure::LeftHttps:
      return Error{"URL rejected: " + request.url};
    case SendFailure::Failed:
      // A limit that runs out cancels the exchange, which looks like any other failure; only the
      // Operation can tell the two apart.
      if (op.timed_out()) return timed_out();
      return Error{sending_error(request.url) + ": " + sent.error};
  }
  Response response;
  response.status = soup_message_get_status(sent.message);
  response.headers = response_headers(sent.message);
  std::string error;
  // These answers carry no body but may still announce a length. A HEAD answer announcing 1000
  // bytes would otherwise be taken for one cut short at 0.
  const bool bodiless =
      request.method == "HEAD" || response.status == 204 || response.status == 304;
  const ReadEnd end = read_body(
      sent.body, op.cancellable(), request.max_body_bytes,
      bodiless ? std::nullopt : announced_length(sent.message),
      [&](std::string_view chunk) {
        response.body.append(chunk);
        return true;
      },
      error);
  g_input_stream_close(sent.body, nullptr, nullptr);
  if (end == ReadEnd::TooLarge) {
    return Error{"the answer of " + request.url + " is larger than " +
                 std::to_string(request.max_body_bytes) + " bytes"};
  }
  if (end == ReadEnd::ReadFailed) {
    if (op.timed_out()) return timed_out();
    return Error{"request or response body error: " + error};
  }
  return response;
}

WholeDocument get_whole(const WholeGet& get) {
  WholeDocument out;
  Operation op(get.cancel);
  // The head must arrive within the connect time, the whole document within the total time.
  op.limit(get.connect_time.count() > 0 && get.connect_time < get.total_time ? get.connect_time
                                                                             : get.total_time);
  // Taken before sending, so the time spent on the head can be deducted from the total.
  const auto started = std::chrono::steady_clock::now();
  const Headers headers{{"Accept", get.accept}};
  // A clear-text hop would let anyone on the path change the document.
  Outgoing request{.url = get.url, .headers = &headers, .https_only = true};
  Sent sent = send(shared_sessions(), request, op.cancellable());
  // Shared by the send and the body read. A caller's cancel takes precedence over a timeout, and
  // both replace the given text.
  const auto failed = [&](std::string text) {
    out.failure = WholeGetFailure::Failed;
    out.cancelled = op.cancelled_by_caller();
    out.timed_out = op.timed_out();
    out.error = out.cancelled   ? "cancelled"
                : out.timed_out ? "operation timed out"
                                : std::move(text);
    return out;
  };
  switch (sent.failure) {
    case SendFailure::None:
      break;
    case SendFailure::LeftHttps:
      out.failure = WholeGetFailure::LeftHttps;
      return out;
    case SendFailure::ProxyLogin:
      return failed(proxy_login_refusal(sent.url));
    case SendFailure::TooManyRedirects:
      out.too_many_redirects = true;
      return failed("too many redirects");
    case SendFailure::BadUrl:
      return failed("the URL cannot be read");
    case SendFailure::Failed:
      return failed(sent.error);
  }
  // A failed answer is decided on its head: a body short or endless must not hide the status.
  if (const guint status = soup_message_get_status(sent.message); status < 200 || status > 299) {
    g_input_stream_close(sent.body, nullptr, nullptr);
    // `failure` stays None here, so a caller must check the status as well before using the
    // document.
    out.status = status;
    return out;
  }
  if (get.total_time.count() > 0) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // Replaces the head's limit with what is left of the total: 30 s with 2 s spent leaves 28 s.
    // The floor of 1 ms matters because limit() treats zero or less as no limit at all.
    op.limit(std::max(get.total_time - spent, std::chrono::milliseconds(1)));
  } else {
    op.clear_limit();
  }
  const auto length = announced_length(sent.message);
  // An announced length over the limit is refused without reading any of the body. An answer that
  // announces none is caught by the running count in read_body().
  if (length && *length > get.max_bytes) {
    g_input_stream_close(sent.body, nullptr, nullptr);
    out.failure = WholeGetFailure::TooLarge;
    return out;
  }
  std::string error;
  const ReadEnd end = read_body(
      sent.body, op.cancellable(), get.max_bytes, length,
      [&](std::string_view chunk) {
        out.body.append(chunk);
        return true;
      },
      error);
  g_input_stream_close(sent.body, nullptr, nullptr);
  if (end == ReadEnd::TooLarge) {
    // Chunks accepted before the limit was passed are dropped, so no partial document is returned
    // as too large.
    out.body.clear();
    out.failure = WholeGetFailure::TooLarge;
    return out;
  }
  if (end == ReadEnd::ReadFailed) return failed(error);
  out.status = soup_message_get_status(sent.message);
  return out;
}

}  // namespace net
