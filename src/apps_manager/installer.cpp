#include "apps_manager/installer.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "apps_manager/descriptor.hpp"
#include "apps_manager/manifest.hpp"
#include "apps_manager/signature.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "render_switches.hpp"

extern char** environ;

namespace apps_manager {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_NAME_BYTES = 255;

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Byte length of the UTF-8 sequence starting with `lead` (1 for stray bytes).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr std::string_view PARTIAL_PREFIX = ".download-";

// Partial downloads left by a crash. A download in progress holds a lock on its file, and a file
// only seconds old may be one that is about to take its lock, so only unlocked, older files go.
void remove_stale_downloads(const fs::path& dir) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (!file.filename().string().starts_with(PARTIAL_PREFIX)) continue;
    std::error_code time_ec;
    if (!it->is_regular_file(time_ec) || it->last_write_time(time_ec) > cutoff || time_ec) continue;
    Fd held{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (held.fd >= 0 && ::flock(held.fd, LOCK_EX | LOCK_NB) == 0) ::unlink(file.c_str());
  }
}

}  // namespace

std::optional<std::string> file_name_from_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  const std::string text(url);
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* path = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK || path == nullptr) {
    return std::nullopt;
  }
  std::string p(path);
  curl_free(path);
  if (!p.starts_with("/")) return std::nullopt;
  const std::string last = p.substr(p.rfind('/') + 1);
  if (last.empty()) return std::nullopt;
  return last;
}

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    std::size_t len = std::min(sequence_length(c), name.size() - i);
    // A lead byte without its continuation bytes stands alone: it must not swallow a NUL, a
    // separator or a control character that follows it.
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) len = 1;
    }
    const bool forbidden = len == 1 && (c < 0x20 || std::strchr("/?<>\\:*|\"", c) != nullptr);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
    if (!forbidden && !c1 && c != 0) out.append(name.substr(i, len));
    i += len;
  }
  if (out.size() > MAX_NAME_BYTES) {
    // Step back over a character the cut would split; stray continuation bytes are characters of
    // their own, so the cut never moves more than three bytes.
    std::size_t cut = MAX_NAME_BYTES;
    for (std::size_t back = 1; back <= 3; ++back) {
      const auto b = static_cast<unsigned char>(out[cut - back]);
      if ((b & 0xC0) == 0x80) continue;
      if (sequence_length(b) > back) cut -= back;
      break;
    }
    out.resize(cut);
  }
  // Checked after the cut, which could otherwise leave only a dot.
  if (out.find_first_not_of('.') == std::string::npos) out.clear();
  return out;
}

Result<fs::path> private_download_dir() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
  const fs::path dir = base / ("vornhub-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{os_error(errno)};
  // Someone else may have made it first: it must be a real directory, ours, closed to others.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error{os_error(errno)};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return Error{"The download folder " + dir.string() + " is not a private folder of this user."};
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return Error{os_error(errno)};
  return dir;
}

Result<fs::path> download_to_temp(const std::string& url, const std::string& file_name,
                                  const Verify& verify, bool https_only,
                                  const DownloadWatch& watch) {
  const auto cancelled = [&watch] { return watch.cancel != nullptr && watch.cancel->cancelled(); };
  if (cancelled()) return Error{std::string(DOWNLOAD_CANCELLED)};
  auto dir = private_download_dir();
  if (!dir) return dir;
  // A name that sanitises to nothing leaves the folder itself as the target, and the write fails.
  const std::string name = sanitize_file_name(file_name);
  const fs::path target = name.empty() ? *dir : *dir / name;
  remove_stale_downloads(*dir);
  std::string temp_name = (*dir / (std::string(PARTIAL_PREFIX) + "XXXXXX")).string();
  Fd out{::mkostemp(temp_name.data(), O_CLOEXEC)};
  if (out.fd < 0) return Error{os_error(errno)};
  (void)::flock(out.fd, LOCK_EX);
  const fs::path temp = temp_name;
  int write_errno = 0;
  ProgressThrottle throttle;
  net::Progress progress;
  if (watch.on_progress) {
    progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      if (throttle.admit(ProgressThrottle::Clock::now())) watch.on_progress(received, total);
    };
  }
  const auto transfer = net::get(
      url,
      [&](std::string_view chunk) {
        while (!chunk.empty()) {
          const ssize_t n = ::write(out.fd, chunk.data(), chunk.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            write_errno = errno;
            return false;
          }
          chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
      },
      10, https_only, progress, watch.cancel);
  auto fail = [&temp](std::string text) -> Result<fs::path> {
    ::unlink(temp.c_str());
    return Error{std::move(text)};
  };
  // A cancel that arrives after the last byte still wins: nothing has been handed over yet.
  if (transfer.cancelled || cancelled()) return fail(std::string(DOWNLOAD_CANCELLED));
  if (transfer.sink_failed) return fail(os_error(write_errno));
  if (!transfer.error.empty()) return fail(transfer.error);
  if (transfer.status < 200 || transfer.status > 299) {
    return fail("Download failed: " + url + " (" + net::status_text(transfer.status) + ")");
  }
  if (watch.on_progress) watch.on_progress(transfer.received, transfer.total);
  if (verify) {
    if (auto checked = verify(temp); !checked) return fail(checked.error());
  }
  (void)::fchmod(out.fd, 0755);
  // rename() would report a folder in the way as "not empty"; the honest word is that the target
  // is a directory.
  if (struct stat st{}; ::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(os_error(EISDIR));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(os_error(errno));
  return target;
}

Status launch_installer(const fs::path& path) {
  const std::string program = path.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // The toolkit ignores SIGPIPE in our process and a worker thread may block signals; neither
  // belongs to the installer, which starts with default dispositions and an empty mask.
  posix_spawnattr_t attr;
  if (const int rc = ::posix_spawnattr_init(&attr); rc != 0) return Error{os_error(rc)};
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Our rendering switches are not the installer's.
  std::vector<std::string> env = render_switches::child_environment(environ);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, envp.data());
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error{os_error(rc)};
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The installer runs; without a thread to reap it, it stays a zombie until we exit.
  }
  return success();
}

Status install_app(const std::vector<ManagedApp>& catalogue, std::string_view id, InstallKind kind,
                   const std::string& installer_key, const OnProgress& on_progress,
                   RunningDownloads& downloads) {
  const ManagedApp* app = find_app(catalogue, id);
  if (app == nullptr) return Error{"Unknown app id: " + std::string(id)};
  if (kind == InstallKind::Update && !detect_install_path(*app)) {
    return Error{"App is not installed."};
  }
  // Listed from here, so that a cancel while the manifest is fetched stops the download before
  // it begins.
  const RunningDownloads::Entry running = downloads.add(app->id);
  bool manifest_over_https = false;
  auto manifest = fetch_update_manifest(app->manifest_url, &manifest_over_https);
  if (!manifest) return Error{manifest.error()};
  const auto url = manifest_url_for_current_os(*manifest);
  if (!url) return Error{"Manifest missing download URL for this OS"};
  const PlatformEntry* entry = platform_entry_for_current_os(*manifest);
  const std::optional<std::string> signature = entry != nullptr ? entry->signature : std::nullopt;
  // Code that carries no signature is only taken over verified TLS.
  const bool https = url->size() > 8 && strncasecmp(url->c_str(), "https://", 8) == 0;
  if (!signature && !https) {
    return Error{"Refusing to download an unsigned installer over an insecure connection: " + *url};
  }
  // A manifest read in the clear could have had its signature removed on the way.
  if (!signature && !manifest_over_https) {
    return Error{
        "Refusing an unsigned installer named by a manifest that came over an insecure "
        "connection: " +
        app->manifest_url};
  }
  const std::string file_name = file_name_from_url(*url).value_or(
      app->id + (kind == InstallKind::Install ? "-installer" : "-update"));
  Verify verify;
  if (signature) {
    verify = [&](const fs::path& file) { return verify_minisign(file, *signature, installer_key); };
  }
  DownloadWatch watch{.on_progress = {}, .cancel = &running.cancel()};
  if (on_progress) {
    watch.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      on_progress(DownloadProgress{app->id, received, total});
    };
  }
  auto path = download_to_temp(*url, file_name, verify, !signature, watch);
  if (!path) return Error{path.error()};
  return launch_installer(*path);
}

}  // namespace apps_manager
