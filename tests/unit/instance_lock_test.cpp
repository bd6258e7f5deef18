/*
 * Runs both sides of a single-instance claim inside one process, over real directories, locks and
 * sockets under a temporary path. il::claim can end in four ways, and the tests tell them apart: a
 * listener for the first caller, neither listener nor problem after a hand-over, a problem text
 * when the holder does not answer, and an error when the directory is refused. What the listener
 * receives lands in a Received, which the test reads under its mutex. The message format is also
 * tested alone.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "test_host.hpp"

namespace il = platform::instance_lock;
using namespace std::chrono_literals;

namespace {

// The receiver captures this, so a Received is declared before the claim that uses it and thus
// outlives the listener. The mutex lets the hand-over arrive on another thread than the test's.
struct Received {
  std::mutex mutex;
  std::vector<il::Handover> all;
  il::Receiver receiver() {
    return [this](il::Handover h) {
      std::lock_guard lock(mutex);
      all.push_back(std::move(h));
    };
  }
};

}  // namespace

TEST(InstanceLock, FirstListensLaterOnesHandOverUntilItEnds) {
  TempDir tmp;
  // Longer than a socket address can hold, so the socket is reached through the directory.
  const auto dir = tmp.path / std::string(120, 'd') / "com.example.app";
  Received first;
  auto one = il::claim(dir, {{"/usr/bin/app"}, "/"}, first.receiver(), 5s);
  ASSERT_TRUE(one) << one.error();
  ASSERT_NE(one->listener, nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Arguments are bytes, not text: an empty one, a NUL inside, invalid UTF-8 and a newline must
  // all arrive unchanged. The length 8 is given because a plain literal would end at the NUL.
  const il::Handover later{{"/usr/bin/app", "vornhubapp://open \"q\"", "with space", "",
                            std::string("nul\0byte", 8), "\xff\xfe not utf-8", "line\nbreak"},
                           "/home/someone/a dir"};
  // The second pass shows that the listener goes on serving after its first hand-over.
  for (int i = 0; i < 2; ++i) {
    auto two = il::claim(dir, later, nullptr, 5s);
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(two->listener, nullptr);
    EXPECT_EQ(two->problem, "");
  }
  {
    // There is no wait before counting, so the test relies on claim returning only after the
    // receiver has run.
    std::lock_guard lock(first.mutex);
    ASSERT_EQ(first.all.size(), 2u);
    for (const auto& h : first.all) {
      EXPECT_EQ(h.argv, later.argv);
      EXPECT_EQ(h.cwd, later.cwd);
    }
  }

  // Once the first ends, the next start is the first again, despite the socket file left behind.
  one->listener.reset();
  Received next;
  auto three = il::claim(dir, {{"/usr/bin/app"}, "/"}, next.receiver(), 5s);
  ASSERT_TRUE(three) << three.error();
  EXPECT_NE(three->listener, nullptr);
}

TEST(InstanceLock, AHolderThatNeverListensEndsTheWaitWithAProblem) {
  TempDir tmp;
  const auto dir = tmp.path / "app";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // flock belongs to the open file description, so this separate open conflicts with the claim's
  // own even within one process. Nothing opens a socket, which makes this a holder that never
  // listens.
  const int held = ::open((dir / il::LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto claimed = il::claim(dir, {{"/usr/bin/app"}, "/"}, nullptr, 200ms);
  ::close(held);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(claimed->listener, nullptr);
  EXPECT_NE(claimed->problem.find("does not listen"), std::string::npos) << claimed->problem;
}

TEST(InstanceLock, RefusesADirectoryOthersCouldWriteOrReplace) {
  TempDir tmp;
  const auto open_dir = tmp.path / "open";
  ASSERT_EQ(::mkdir(open_dir.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask; only chmod gives 0777 for certain.
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  const auto elsewhere = tmp.path / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const auto link = tmp.path / "link";
  std::filesystem::create_directory_symlink(elsewhere, link);
  // The link leads to a 0700 directory, so its refusal comes from being a link, not from the mode
  // behind it.
  for (const auto& dir : {open_dir, link}) {
    auto claimed = il::claim(dir, {{"/usr/bin/app"}, "/"}, nullptr, 100ms);
    ASSERT_FALSE(claimed) << dir;
    EXPECT_NE(claimed.error().find("only this user can write"), std::string::npos)
        << claimed.error();
  }
}

// A peer of the same user that sends one byte now and then, each well within any per-read limit,
// must not keep the listener from the next start for longer than one hand-over may take.
TEST(InstanceLock, ATricklingPeerDoesNotHoldTheListener) {
  TempDir tmp;
  const auto dir = tmp.path / "app";
  Received first;
  auto one = il::claim(dir, {{"/usr/bin/app"}, "/"}, first.receiver(), 5s);
  ASSERT_TRUE(one) << one.error();
  ASSERT_NE(one->listener, nullptr);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir / il::SOCKET_FILE).string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<bool> dropped{false};
  std::thread trickle([&] {
    // A count of texts, one byte at a time, for up to 20 s.
    for (int i = 0; i < 80; ++i) {
      const char byte = 0;
      // Once the listener has closed its end, send fails; MSG_NOSIGNAL keeps that from killing the
      // test with SIGPIPE.
      if (::send(peer, &byte, 1, MSG_NOSIGNAL) != 1) {
        dropped = true;
        return;
      }
      std::this_thread::sleep_for(250ms);
    }
  });
  // Time for the listener to take up the trickling peer first, so that the next claim really finds
  // it busy.
  std::this_thread::sleep_for(500ms);

  const il::Handover later{{"/usr/bin/app", "--second"}, "/tmp"};
  // About 19.5 s of trickle remain, so a claim that had to sit it out would pass its 12 s limit.
  auto two = il::claim(dir, later, nullptr, 12s);
  // Joined before the close, so the thread never sends on a closed or reused descriptor.
  trickle.join();
  ::close(peer);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(two->listener, nullptr);
  EXPECT_EQ(two->problem, "");
  EXPECT_TRUE(dropped) << "the listener still reads from the trickling peer";
  std::lock_guard lock(first.mutex);
  ASSERT_EQ(first.all.size(), 1u);
  EXPECT_EQ(first.all[0].argv, later.argv);
}

TEST(InstanceLock, DecodeRejectsWhatEncodeCannotProduce) {
  const il::Handover h{{"a", std::string("\0b", 2)}, "/c"};
  auto round = il::decode(il::encode(h));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->argv, h.argv);
  EXPECT_EQ(round->cwd, h.cwd);

  const std::string whole = il::encode(h);
  // Numbers are four bytes, low byte first: in the fourth entry the count is 1 and the text's
  // length 4294967295, with no bytes left to fill it.
  const std::string bad[] = {
      "",
      std::string("\0\0\0\0", 4),                  // no working directory
      std::string("\xff\xff\xff\x7f", 4),          // more texts than bytes
      std::string("\1\0\0\0\xff\xff\xff\xff", 8),  // a text longer than the message
      whole.substr(0, whole.size() - 1),           // cut short
      whole + "x",                                 // trailing bytes
  };
  for (const auto& b : bad) EXPECT_FALSE(il::decode(b)) << testing::PrintToString(b);
}
