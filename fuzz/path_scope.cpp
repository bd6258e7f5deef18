// Paths the page names for the opener, checked against the one file it may open. A small tree on
// disk gives the check something to resolve: the log file, a link to it, a link up and out of
// the data directory, a file of the same name elsewhere, a link loop. The first byte says whether
// the rest is taken as it is (first byte even) or below the tree's root.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.hpp"
#include "shell/permissions.hpp"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path root;
  fs::path log;
  Tree() {
    std::string templ = (fs::temp_directory_path() / "vornhub-path-scope-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    root = templ;
    log = root / "data" / "vornhub.log";
    fs::create_directories(root / "data" / "sub");
    fs::create_directories(root / "elsewhere");
    std::ofstream(log) << "log\n";
    std::ofstream(root / "elsewhere" / "vornhub.log") << "other\n";
    fs::create_symlink("vornhub.log", root / "data" / "link");
    fs::create_symlink("..", root / "data" / "up");
    fs::create_symlink("../../elsewhere/vornhub.log", root / "data" / "sub" / "vornhub.log");
    fs::create_symlink("loop", root / "loop");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

bool same_file(const std::string& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  if (size == 0) return 0;
  const std::string rest(fuzz::text(data + 1, size - 1));
  const std::string path = (data[0] & 1) ? (tree.root / rest).string() : rest;
  const bool in_scope = shell::path_in_scope(path, tree.log);
  // A relative path depends on where the program happens to run: never in scope.
  if (!fs::path(path).is_absolute()) fuzz::check(!in_scope);
  // What the opener opens for a path in scope (".." taken away first, then links followed) is
  // the log itself, whatever the spelling.
  if (in_scope) fuzz::check(same_file(fs::path(path).lexically_normal().string(), tree.log));
  return 0;
}
