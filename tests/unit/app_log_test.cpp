/*
 * Drives the logger through its process-wide LOG_FILE pointer, first with no file, then through a
 * failed and a successful init, and compares what reaches stdout with what reaches the disk.
 * Because that pointer outlives a test, a later test in the same process works on the file an
 * earlier one installed, and fields altered on it are put back. TestHost supplies the data
 * directory, or the error that init has to pass on. The last test swaps the log's descriptor for a
 * pipe, so that a signal can stop a write half way.
 */
#include "app_log/app_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <utility>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "test_host.hpp"

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with "" holds for a
// missing file as well as an empty one.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AppLogFormat, LinesAndClock) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point at;
    std::string level, message, line;
  };
  // Times before 1970 clamp to 0 instead of going negative. In the third case 25,999,999 ns is
  // 25.999999 ms, so 25 is added to 1797302255 * 1000.
  const Case cases[] = {
      {system_clock::time_point(seconds(-5)), "INFO", "before 1970", "0 [INFO] before 1970"},
      {system_clock::time_point(), "WARN", "epoch", "0 [WARN] epoch"},
      // sub-millisecond part rounds down
      {system_clock::time_point(seconds(1797302255) + nanoseconds(25'999'999)), "ERROR", "x",
       "1797302255025 [ERROR] x"},
      {system_clock::time_point(seconds(1)), "DEBUG", "two\nlines", "1000 [DEBUG] two\nlines"},
  };
  for (const auto& c : cases) {
    // The line end is not part of format_line's result, and a line break inside the message passes
    // through unescaped.
    EXPECT_EQ(app_log::format_line(app_log::unix_millis(c.at), c.level, c.message), c.line);
  }
}

// LOG_FILE is process-wide and set once, so its life is one test, in order.
TEST(AppLog, WritesBeforeAndAfterInit) {
  TempDir dir;
  TestHost host(dir.path);
  const auto file = dir.path / "data" / "vornhub.log";

  testing::internal::CaptureStdout();
  app_log::write("INFO", "written before init");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("written before init"), std::string::npos);

  // Same folder as the good host, so the error text alone makes this init fail. The pointer must
  // stay null afterwards, or the real init below would find a file already set.
  TestHost broken_host(dir.path);
  broken_host.resolve_error = "no data directory";
  auto failed = app_log::init(broken_host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no data directory");
  EXPECT_EQ(app_log::LOG_FILE.load(), nullptr);

  ASSERT_TRUE(app_log::init(host));
  testing::internal::CaptureStdout();
  app_log::write("INFO", "started");
  app_log::write("WARN", "careful");
  app_log::write("ERROR", "broken");
  app_log::write("DEBUG", "odd level");
  const std::string out = testing::internal::GetCapturedStdout();
  // Forwarded with the level mapping; an unknown level travels at Info.
  for (const char* expected : {"[vornhub::app_log][info] started", "[warning] careful",
                               "[error] broken", "[vornhub::app_log][info] odd level"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << " in " << out;
  }

  // DEBUG keeps its own name in the file although it was forwarded as info. The first timestamp
  // must begin with a non-zero digit, so a clock stuck at 0 fails here.
  const std::string text = read_file(file);
  EXPECT_EQ(text.find("written before init"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      text, std::regex("^[1-9][0-9]* \\[INFO\\] started\n[0-9]+ \\[WARN\\] careful\n[0-9]+ "
                       "\\[ERROR\\] broken\n[0-9]+ \\[DEBUG\\] odd level\n$")))
      << text;

  // A second init keeps the first file.
  TempDir other;
  TestHost other_host(other.path);
  // The repeated init reports success even though it changes nothing.
  ASSERT_TRUE(app_log::init(other_host));
  app_log::write("INFO", "after second init");
  EXPECT_NE(read_file(file).find("after second init"), std::string::npos);
  EXPECT_EQ(read_file(other.path / "data" / "vornhub.log"), "");

  // Lines from many threads never interleave.
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        app_log::write("INFO", "thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (auto& w : writers) w.join();
  std::istringstream lines(read_file(file));
  std::string line;
  int threaded = 0;
  const std::regex shape("^[0-9]+ \\[INFO\\] thread [0-7] line [0-9]+$");
  while (std::getline(lines, line)) {
    // Skips the lines written earlier in this test, none of which contains "thread ".
    if (line.find("thread ") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++threaded;
  }
  // The shape check catches mixed lines; the count catches lost ones.
  EXPECT_EQ(threaded, 8 * 200);

  // After a writer failed while holding the lock, the file gets nothing more; forwarding goes on.
  app_log::LOG_FILE.load()->broken = true;
  testing::internal::CaptureStdout();
  app_log::write("INFO", "after a broken lock");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("after a broken lock"), std::string::npos);
  EXPECT_EQ(read_file(file).find("after a broken lock"), std::string::npos);
  // Later tests in this process share the object and need it writable again.
  app_log::LOG_FILE.load()->broken = false;
}

TEST(AppLog, InitReportsTheSystemError) {
  TempDir dir;
  // The data directory would have to be created under a regular file.
  std::ofstream(dir.path / "blocker") << "x";
  TestHost host(dir.path / "blocker");
  auto result = app_log::init(host);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory");
}

// A write cut short by a signal must not leave half a line for the next one to be glued to.
TEST(AppLog, AnInterruptedWriteFinishesItsLine) {
  TempDir dir;
  TestHost host(dir.path);
  // Init is needed here when no earlier test in the process has installed a file.
  if (app_log::LOG_FILE.load() == nullptr) {
    ASSERT_TRUE(app_log::init(host));
  }
  app_log::LogFile* log = app_log::LOG_FILE.load();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  struct sigaction interrupt {
  }, old_action{};
  // The handler does nothing, but it replaces the default action, which would end the process. The
  // flags stay zero, without SA_RESTART, so a blocked write returns early with a short count.
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &old_action), 0);
  int saved_fd = -1;
  {
    std::lock_guard lock(log->mutex);
    saved_fd = std::exchange(log->fd, fds[1]);
  }

  // Twice the pipe's capacity cannot fit, so the write has to block until this thread starts
  // reading.
  const std::string big(static_cast<std::size_t>(capacity) * 2, 'x');
  std::thread writer([&] {
    app_log::write("INFO", big);
    app_log::write("INFO", "next");
  });
  // A full pipe means the writer is blocked inside its write: interrupt it there.
  for (int queued = 0, i = 0; queued < capacity && i < 5000; ++i) {
    // FIONREAD gives the bytes waiting in the pipe. The 5000 rounds of 1 ms limit the wait to
    // roughly five seconds.
    ioctl(fds[0], FIONREAD, &queued);
    if (queued < capacity) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Aimed at the writer thread, since a signal sent to the process could be handled by this one
  // instead.
  pthread_kill(writer.native_handle(), SIGUSR1);
  std::string got;
  char buf[65536];
  // The test holds the write end open itself, so end of file never comes and the last expected
  // line ends the loop.
  while (!got.ends_with("[INFO] next\n")) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  writer.join();
  {
    // The old descriptor goes back before the pipe is closed, so later log lines do not go to a
    // closed one.
    std::lock_guard lock(log->mutex);
    log->fd = saved_fd;
  }
  sigaction(SIGUSR1, &old_action, nullptr);
  close(fds[0]);
  close(fds[1]);
  const auto end = got.find('\n');
  ASSERT_NE(end, std::string::npos);
  const std::string first = got.substr(0, end), second = got.substr(end + 1);
  // Also guards the unsigned subtraction below, which would wrap if the first line were shorter
  // than the message.
  ASSERT_GT(first.size(), big.size()) << first.size();
  EXPECT_TRUE(first.ends_with(big)) << first.size();
  EXPECT_TRUE(std::regex_match(first.substr(0, first.size() - big.size()),
                               std::regex("[0-9]+ \\[INFO\\] ")));
  EXPECT_TRUE(std::regex_match(second, std::regex("[0-9]+ \\[INFO\\] next\n"))) << second;
}

}  // namespace
