#include "app_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "test_host.hpp"

namespace {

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
  const Case cases[] = {
      {system_clock::time_point(seconds(-5)), "INFO", "before 1970", "0 [INFO] before 1970"},
      {system_clock::time_point(), "WARN", "epoch", "0 [WARN] epoch"},
      // sub-millisecond part rounds down
      {system_clock::time_point(seconds(1797302255) + nanoseconds(25'999'999)), "ERROR", "x",
       "1797302255025 [ERROR] x"},
      {system_clock::time_point(seconds(1)), "DEBUG", "two\nlines", "1000 [DEBUG] two\nlines"},
  };
  for (const auto& c : cases) {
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

  const std::string text = read_file(file);
  EXPECT_EQ(text.find("written before init"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      text, std::regex("^[1-9][0-9]* \\[INFO\\] started\n[0-9]+ \\[WARN\\] careful\n[0-9]+ "
                       "\\[ERROR\\] broken\n[0-9]+ \\[DEBUG\\] odd level\n$")))
      << text;

  // A second init keeps the first file.
  TempDir other;
  TestHost other_host(other.path);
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
    if (line.find("thread ") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++threaded;
  }
  EXPECT_EQ(threaded, 8 * 200);

  // After a writer failed while holding the lock, the file gets nothing more; forwarding goes on.
  app_log::LOG_FILE.load()->broken = true;
  testing::internal::CaptureStdout();
  app_log::write("INFO", "after a broken lock");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("after a broken lock"), std::string::npos);
  EXPECT_EQ(read_file(file).find("after a broken lock"), std::string::npos);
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

}  // namespace
