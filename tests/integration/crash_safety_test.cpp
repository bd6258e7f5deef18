// The storage chain killed mid-way: a probe process (storage_probe) works on real files and the
// real keyring, reports each finished step on descriptor 3, and is killed at a random moment.
// Every trial must show the probe was still at work when killed; a probe that failed on its own
// fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The probe's reports are read while it runs, so a full pipe never holds it up at the moment it
// is killed.
struct Child {
  pid_t pid = -1;
  int out = -1;
  bool closed = false;  // the probe closed descriptor 3: it ended
  int status = 0;       // after kill9() or wait()
  std::string output;

  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out = fds[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }

  // Reads reports until `until` or until the probe ends.
  void read_until(Clock::time_point until) {
    while (!closed && out >= 0) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      read_some();
    }
  }
  // Reads until the output holds `text`; false when the probe ended or `limit` passed first.
  bool wait_for(const std::string& text, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (output.find(text) == std::string::npos) {
      if (closed || Clock::now() >= until) return false;
      read_until(std::min(until, Clock::now() + milliseconds(20)));
    }
    return true;
  }
  // True when the probe was still running, so that the kill is what ended it.
  bool kill9() {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    while (!closed) read_some();
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // Lets the probe finish; its exit code, or -1 when a signal ended it.
  int wait() {
    while (!closed) read_some();
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // How the probe ended, for messages; "still running" when it has not.
  std::string ending() {
    if (pid > 0 && waitpid(pid, &status, closed ? 0 : WNOHANG) == pid) pid = -1;
    if (pid > 0) return "still running";
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "in an unknown state";
  }

 private:
  void read_some() {
    char buf[4096];
    const ssize_t n = read(out, buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      closed = true;
    }
  }
};

// A lower work factor than the program's keeps the trials short; the file work is the same.
constexpr const char* TRIAL_WORK_FACTOR = "12";
// How long a probe may take to open the store before its first report (the sanitizer build is
// slow, and the machine may be busy).
constexpr milliseconds FIRST_REPORT_LIMIT{60000};

std::string probe(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<std::string> all = {STORAGE_PROBE, dir.string(), TRIAL_WORK_FACTOR};
  all.insert(all.end(), args.begin(), args.end());
  Child c(all);
  const int code = c.wait();
  return code == 0 ? c.output : c.ending() + ": " + c.output;
}

TEST(CrashSafety, KilledFirstOpenNeverLosesTheKey) {
  std::mt19937 rng(std::random_device{}());
  // Measure one whole first open, then kill at random moments within it.
  const auto t0 = Clock::now();
  {
    TempDir dir;
    ASSERT_EQ(probe(dir.path / "d", {"open"}), "opened\n");
  }
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
  std::uniform_int_distribution<long> at(0, static_cast<long>(whole.count()));
  // A kill that comes after the open finished proves nothing: those attempts are not counted.
  int killed = 0;
  for (int attempt = 0; killed < 20; ++attempt) {
    ASSERT_LT(attempt, 60) << "only " << killed << " of the attempts were killed mid-way";
    TempDir dir;
    const auto data = dir.path / "d";
    {
      Child c({STORAGE_PROBE, data.string(), TRIAL_WORK_FACTOR, "open"});
      c.read_until(Clock::now() + std::chrono::microseconds(at(rng)));
      if (c.kill9()) {
        ++killed;
      } else {
        ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0 && c.output == "opened\n")
            << "attempt " << attempt << ": the probe " << c.ending() << ": " << c.output;
      }
    }
    ASSERT_EQ(probe(data, {"open"}), "opened\n") << "attempt " << attempt;
    // The key that opened it once keeps opening it.
    ASSERT_EQ(probe(data, {"open"}), "opened\n") << "attempt " << attempt;
  }
}

TEST(CrashSafety, KilledSettingsWritesKeepTheLastAcknowledgedValue) {
  std::mt19937 rng(std::random_device{}());
  TempDir dir;
  const auto data = dir.path / "d";
  ASSERT_EQ(probe(data, {"open"}), "opened\n");
  long found = 0;
  for (int trial = 0; trial < 20; ++trial) {
    Child c({STORAGE_PROBE, data.string(), TRIAL_WORK_FACTOR, "set-loop", "counter"});
    // Killed somewhere in the writes that follow the first acknowledged one.
    ASSERT_TRUE(c.wait_for("\n", FIRST_REPORT_LIMIT))
        << "trial " << trial << ": no write acknowledged; the probe " << c.ending();
    std::uniform_int_distribution<int> at(0, 200);
    c.read_until(Clock::now() + milliseconds(at(rng)));
    ASSERT_TRUE(c.kill9()) << "trial " << trial << ": the probe " << c.ending();
    std::vector<long> acknowledged;
    std::istringstream lines(c.output);
    for (std::string l; std::getline(lines, l);) acknowledged.push_back(std::stol(l));
    // Each run counts on from what the last one left.
    ASSERT_EQ(acknowledged.front(), found + 1) << "trial " << trial;
    const long last = acknowledged.back();
    const std::string got = probe(data, {"get", "counter"});
    std::istringstream g(got);
    std::string value, integrity;
    std::getline(g, value);
    std::getline(g, integrity);
    ASSERT_EQ(integrity, "ok") << got;
    ASSERT_NE(value, "null") << "trial " << trial << ": acknowledged " << last;
    const long v = std::stol(value);
    EXPECT_TRUE(v == last || v == last + 1)
        << "trial " << trial << ": acknowledged " << last << ", found " << value;
    found = v;
  }
}

TEST(CrashSafety, KilledLoginEntryWritesLeaveNoPartialEntry) {
  std::mt19937 rng(std::random_device{}());
  TempDir home;
  const auto file = home.path / ".config" / "autostart" / "vornhub.desktop";
  int present = 0;
  for (int trial = 0; trial < 20; ++trial) {
    Child c({STORAGE_PROBE, home.path.string(), "login-loop"});
    ASSERT_TRUE(c.wait_for("enabled\n", FIRST_REPORT_LIMIT))
        << "trial " << trial << ": no entry written; the probe " << c.ending();
    std::uniform_int_distribution<int> at(0, 50);
    c.read_until(Clock::now() + milliseconds(at(rng)));
    ASSERT_TRUE(c.kill9()) << "trial " << trial << ": the probe " << c.ending();
    if (!std::filesystem::exists(file)) continue;
    ++present;
    std::ifstream in(file);
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    EXPECT_EQ(lines, 8) << "trial " << trial;
  }
  RecordProperty("entry_present_at_kill", present);
}

}  // namespace
