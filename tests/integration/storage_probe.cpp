// A small program over the real storage modules, for tests that kill a process mid-way:
//   storage_probe DIR WORK_FACTOR open            open (create on first run), print "opened"
//   storage_probe DIR WORK_FACTOR set-loop KEY    open, then count up from the stored value,
//                                                 printing each value once it is acknowledged
//   storage_probe DIR WORK_FACTOR get KEY         open, print the value and the integrity check
//   storage_probe HOME login-loop                 enable and disable the login entry forever,
//                                                 printing "enabled" after each enable
// Uses the session bus's Secret Service like the program.
// Steps that change files under DIR (HOME) are counted from a mark: the start for "open", the
// first acknowledgement for the loops. STORAGE_PROBE_COUNT=1 adds the steps since the mark to
// each acknowledgement ("opened 31", "2 9", "enabled 4"); STORAGE_PROBE_KILL_AFTER=N kills the
// probe right after the N-th step (kill_at_step.hpp).
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kill_at_step.hpp"
#include "platform/login_entry.hpp"
#include "platform/secret_service.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"

namespace {

constexpr const char* SERVICE = "com.vornpos.hub";

// Results go to descriptor 3 when the caller opened it, away from the log lines on stdout.
FILE* results() {
  static FILE* f = fdopen(3, "w");
  return f != nullptr ? f : stdout;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

bool counting() {
  const char* v = std::getenv("STORAGE_PROBE_COUNT");
  return v != nullptr && std::string(v) == "1";
}

// An acknowledgement, with the steps since the mark when they are counted.
void acknowledge(const std::string& text) {
  if (counting()) {
    std::fprintf(results(), "%s %ld\n", text.c_str(), kill_at_step::steps());
  } else {
    std::fprintf(results(), "%s\n", text.c_str());
  }
  std::fflush(results());
}

void watch(const std::filesystem::path& dir) {
  const char* v = std::getenv("STORAGE_PROBE_KILL_AFTER");
  kill_at_step::watch(dir, v != nullptr ? std::atol(v) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[2]) == "login-loop") {
    auto entry = platform::xdg_login_entry(platform::autostart_dir(nullptr, argv[1]), "vornhub",
                                           "/usr/bin/vornhub");
    watch(argv[1]);
    for (bool first = true;; first = false) {
      if (auto s = entry->enable(); !s) return fail(s.error());
      acknowledge("enabled");
      if (first) kill_at_step::mark();
      if (auto s = entry->disable(); !s) return fail(s.error());
    }
  }
  if (argc < 4) return fail("usage: storage_probe DIR WORK_FACTOR open|set-loop KEY|get KEY");
  const std::filesystem::path dir = argv[1];
  const db::OpenOptions options{std::atoi(argv[2])};
  const std::string op = argv[3];
  watch(dir);
  if (op == "open") kill_at_step::mark();
  auto store = platform::secret_service_store();
  storage::DbState state;
  if (auto opened = db::db_open(state, *store, SERVICE, dir, options); !opened) {
    return fail(opened.error());
  }
  if (op == "open") {
    acknowledge("opened");
    return 0;
  }
  if (argc < 5) return fail("missing key");
  const std::string key = argv[4];
  if (op == "set-loop") {
    auto current = settings::settings_get(state, key);
    if (!current) return fail(current.error());
    for (long i = current->has_value() ? std::stol(**current) + 1 : 1, n = 0;; ++i, ++n) {
      if (auto s = settings::settings_set(state, key, std::to_string(i)); !s)
        return fail(s.error());
      acknowledge(std::to_string(i));
      if (n == 0) kill_at_step::mark();
    }
  }
  if (op == "get") {
    auto v = settings::settings_get(state, key);
    if (!v) return fail(v.error());
    std::fprintf(results(), "%s\n", v->has_value() ? (*v)->c_str() : "null");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(state.connection->handle, "PRAGMA integrity_check", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) {
      std::fprintf(results(), "%s\n", reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    return 0;
  }
  return fail("unknown operation " + op);
}
