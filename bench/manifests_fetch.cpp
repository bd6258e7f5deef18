// The least a native program spends on the status of both applications: one process, one libsoup
// session fetching the manifests side by side over the connections it kept from the round before
// (same server, same protocol as the program gets).
// Usage: manifests_fetch CA_FILE URL...; each line on standard input runs one round and prints
// its time in microseconds on a line of its own; the end of input ends the process.
#include <libsoup/soup.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Round {
  GMainLoop* loop;
  int pending = 0;
  std::string error;
};

struct Fetch {
  Round* round;
  SoupMessage* message;
};

void on_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  GError* error = nullptr;
  GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  if (body == nullptr) {
    fetch->round->error = error->message;
    g_error_free(error);
  } else {
    g_bytes_unref(body);
    const guint code = soup_message_get_status(fetch->message);
    if (code != 200) fetch->round->error = "status " + std::to_string(code);
  }
  g_object_unref(fetch->message);
  if (--fetch->round->pending == 0) g_main_loop_quit(fetch->round->loop);
  delete fetch;
}

// Fetches every URL at once; an error text, or empty when each answered 200.
std::string fetch_all(SoupSession* session, GMainLoop* loop, const std::vector<std::string>& urls) {
  Round round{loop, 0, {}};
  for (const auto& url : urls) {
    auto* fetch = new Fetch{&round, soup_message_new("GET", url.c_str())};
    ++round.pending;
    soup_session_send_and_read_async(session, fetch->message, G_PRIORITY_DEFAULT, nullptr, on_done,
                                     fetch);
  }
  g_main_loop_run(loop);
  return round.error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: manifests_fetch CA_FILE URL...\n");
    return 2;
  }
  GError* error = nullptr;
  GTlsDatabase* database = g_tls_file_database_new(argv[1], &error);
  if (database == nullptr) {
    std::fprintf(stderr, "manifests_fetch: %s\n", error->message);
    return 2;
  }
  SoupSession* session = soup_session_new();
  soup_session_set_tls_database(session, database);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const std::vector<std::string> urls(argv + 2, argv + argc);
  int status = 0;
  for (std::string line; std::getline(std::cin, line);) {
    const auto start = std::chrono::steady_clock::now();
    const std::string failed = fetch_all(session, loop, urls);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!failed.empty()) {
      std::fprintf(stderr, "manifests_fetch: %s\n", failed.c_str());
      status = 1;
      break;
    }
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    std::fflush(stdout);
  }
  g_main_loop_unref(loop);
  g_object_unref(session);
  g_object_unref(database);
  return status;
}
