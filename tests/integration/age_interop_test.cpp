// Our age files against an independent implementation, the age command-line tool, both ways.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "storage/age.hpp"

namespace {

// A file that cannot be opened reads as empty, so the tool's exit code is checked before its
// output is compared.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_bytes(const std::filesystem::path& p, std::span<const std::uint8_t> b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs the helper as mode, input, output, with the paths quoted for the shell. Returns its exit
// code, or -1 when it did not exit normally, so 0 means success.
int run_age(const char* mode, const std::filesystem::path& in, const std::filesystem::path& out) {
  const std::string cmd =
      std::string(AGE_EXPECT) + " " + mode + " '" + in.string() + "' '" + out.string() + "'";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(AgeInterop, OurFilesOpenWithTheToolAndItsWithOurs) {
  // The tool takes typed passphrases, so this key is printable; ours are raw bytes.
  const std::string pass = "k3y-Material-0123456789abcdefXYZ";
  ASSERT_EQ(pass.size(), 32u);
  // The child started by std::system inherits the environment, which carries the passphrase to the
  // helper without putting it on the command line.
  ASSERT_EQ(::setenv("AGE_PASS", pass.c_str(), 1), 0);
  const std::span<const std::uint8_t> p(reinterpret_cast<const std::uint8_t*>(pass.data()),
                                        pass.size());
  // mkdtemp overwrites the X's inside t and returns a pointer into it, so t has to be a writable
  // string of its own.
  std::string t = (std::filesystem::temp_directory_path() / "vornhub-age.XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(t.data());
  // age encrypts in chunks of 64 KiB: these sizes give an empty payload, exactly one full chunk,
  // and a full chunk followed by a short one of 4464 bytes.
  for (std::size_t n : {std::size_t{0}, std::size_t{65536}, std::size_t{70000}}) {
    std::vector<std::uint8_t> plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 31 + 7);
    write_bytes(dir / "plain", plain);

    auto ours = age::encrypt_with_passphrase(plain, p, 10);
    ASSERT_TRUE(ours) << ours.error();
    write_bytes(dir / "ours.age", *ours);
    ASSERT_EQ(run_age("decrypt", dir / "ours.age", dir / "ours.out"), 0) << n;
    EXPECT_EQ(read_bytes(dir / "ours.out"), plain) << n;

    ASSERT_EQ(run_age("encrypt", dir / "plain", dir / "theirs.age"), 0) << n;
    auto opened = age::decrypt_with_passphrase(read_bytes(dir / "theirs.age"), p);
    ASSERT_TRUE(opened) << n << ": " << opened.error();
    EXPECT_EQ(std::vector<std::uint8_t>(opened->data(), opened->data() + opened->size()), plain);
    // Removed so that the next size cannot be compared with output left over from this one.
    std::filesystem::remove(dir / "ours.out");
    std::filesystem::remove(dir / "theirs.age");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
