// The least a native program spends on the status of both applications: one process, one libcurl
// multi handle fetching the manifests side by side over the connections it kept from the round
// before (same server, same protocol as the program gets).
// Usage: manifests_fetch CA_FILE URL...; each line on standard input runs one round and prints
// its time in microseconds on a line of its own; the end of input ends the process.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::size_t keep(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Fetches every handle's URL at once; an error text, or empty when each answered 200.
std::string fetch_all(CURLM* multi, const std::vector<CURL*>& easies) {
  for (CURL* e : easies) curl_multi_add_handle(multi, e);
  int running = 0;
  do {
    if (curl_multi_perform(multi, &running) != CURLM_OK) return "curl_multi_perform failed";
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  } while (running > 0);
  std::string error;
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    long code = 0;
    curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &code);
    if (m->data.result != CURLE_OK)
      error = curl_easy_strerror(m->data.result);
    else if (code != 200)
      error = "HTTP status " + std::to_string(code);
  }
  for (CURL* e : easies) curl_multi_remove_handle(multi, e);
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: manifests_fetch CA_FILE URL...\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> easies;
  std::vector<std::string> bodies(static_cast<std::size_t>(argc - 2));
  for (int i = 2; i < argc; ++i) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, argv[i]);
    curl_easy_setopt(e, CURLOPT_CAINFO, argv[1]);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &bodies[static_cast<std::size_t>(i - 2)]);
    easies.push_back(e);
  }
  int status = 0;
  for (std::string line; std::getline(std::cin, line);) {
    for (auto& b : bodies) b.clear();
    const auto start = std::chrono::steady_clock::now();
    const std::string error = fetch_all(multi, easies);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!error.empty()) {
      std::fprintf(stderr, "manifests_fetch: %s\n", error.c_str());
      status = 1;
      break;
    }
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    std::fflush(stdout);
  }
  for (CURL* e : easies) curl_easy_cleanup(e);
  curl_multi_cleanup(multi);
  curl_global_cleanup();
  return status;
}
