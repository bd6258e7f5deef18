// What SQLCipher's memory security (every allocation the engine frees is wiped, and locked while
// in use) costs `db_open` and the settings round trip. The setting is process-wide and can only
// be switched on, so one process measures one side, chosen by the first argument:
//   storage_memory_security on|off [benchmark flags]
// bench/storage_memory_security.sh alternates the two sides and compares them.
// `db_open` reopens a present vault and database, at the vault's own work factor (19) and at 10,
// where the engine's share of the call is not buried under the key derivation.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/db.hpp"
#include "storage/settings.hpp"
#include "storage_fakes.hpp"

namespace {

struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    std::string t = (std::filesystem::temp_directory_path() / "vornhub-memsec.XXXXXX").string();
    dir = mkdtemp(t.data());
  }
  ~Scratch() { std::filesystem::remove_all(dir); }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}
MapSecretStore& store() {
  static MapSecretStore s;
  return s;
}

// One data directory per work factor: a vault keeps the factor it was written with.
Status open_in(storage::DbState& state, int work_factor = 10) {
  return db::db_open(state, store(), "com.vornpos.hub",
                     scratch().dir / ("data" + std::to_string(work_factor)), {work_factor});
}

void BM_DbOpenPresent(benchmark::State& st) {
  const int work_factor = static_cast<int>(st.range(0));
  {
    storage::DbState first;
    if (!open_in(first, work_factor)) st.SkipWithError("first db_open failed");
  }
  for (auto _ : st) {
    storage::DbState state;
    if (!open_in(state, work_factor)) st.SkipWithError("db_open failed");
  }
}
BENCHMARK(BM_DbOpenPresent)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbOpenPresent)->Arg(vault::WORK_FACTOR)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_SettingsRoundTrip(benchmark::State& st) {
  storage::DbState state;
  if (!open_in(state)) st.SkipWithError("db_open failed");
  int i = 0;
  for (auto _ : st) {
    const std::string value = (i++ % 2) ? "\"sl\"" : "\"en\"";
    if (!settings::settings_set(state, "ui.language", value)) st.SkipWithError("set failed");
    auto got = settings::settings_get(state, "ui.language");
    if (!got || !got->has_value() || **got != value) st.SkipWithError("get failed");
  }
}
BENCHMARK(BM_SettingsRoundTrip)->Unit(benchmark::kMicrosecond);

// Switches the process-wide setting on and reports what the engine says it is.
int memory_security(bool on) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  if (on) sqlite3_exec(db, "PRAGMA cipher_memory_security = ON", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  int value = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA cipher_memory_security", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    value = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::string(argv[1]) != "on" && std::string(argv[1]) != "off")) {
    std::fprintf(stderr, "usage: storage_memory_security on|off [benchmark flags]\n");
    return 2;
  }
  const bool on = std::string(argv[1]) == "on";
  const int reported = memory_security(on);
  if (reported != (on ? 1 : 0)) {
    std::fprintf(stderr, "cipher_memory_security reads %d\n", reported);
    return 1;
  }
  benchmark::AddCustomContext("cipher_memory_security", on ? "on" : "off");
  argv[1] = argv[0];
  int rest = argc - 1;
  benchmark::Initialize(&rest, argv + 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
