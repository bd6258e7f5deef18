/*
 * Finds the mount that holds the application data directory, measures it and reports the free
 * space. The mount table and the resolved directory lead to one chosen mount, one measurement and
 * a payload; a failure on the way yields nothing. A check logs, emits and informs the notifier and
 * the tray, while a status query answers from the store and measures only when that is empty.
 */
#include "monitors/disk_monitor.hpp"

#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app_log/app_log.hpp"
#include "events.hpp"
#include "monitors/mountinfo.hpp"
#include "monitors/notifier.hpp"
#include "monitors/tray_state.hpp"

namespace disk_monitor {
namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  // A wrapped product could come out tiny and raise a false low-space warning.
  if (__builtin_mul_overflow(a, b, &out)) return UINT64_MAX;
  return out;
}

std::string read_mountinfo() {
  // A file that cannot be opened gives an empty text, not an error.
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where the directory really lies: symlinks resolved through its deepest existing ancestor (the
// directory may not exist yet), the rest appended as written. The mount table names real paths.
std::filesystem::path resolved_path(const std::filesystem::path& dir) {
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(dir, ec);
  return ec ? dir : real;
}

}  // namespace

host::Json to_json(const DiskPayload& p) {
  host::Json j;
  j["mountPoint"] = p.mount_point;
  j["availableBytes"] = p.available_bytes;
  j["totalBytes"] = p.total_bytes;
  j["isLow"] = p.is_low;
  j["checkedAtMs"] = monitors::json_millis(p.checked_at_ms);
  return j;
}

std::optional<Space> statvfs_space(const std::string& mount_point) {
  struct statvfs st {};
  if (statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
  // f_frsize is the unit of the block counts; f_bsize is only the preferred I/O size.
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  // f_bavail leaves out blocks reserved for root, so this is what an ordinary user can still fill.
  // A unit of 4096 and 1048576 such blocks give 4294967296 bytes.
  return Space{saturating_mul(unit, st.f_bavail), saturating_mul(unit, st.f_blocks)};
}

std::optional<DiskPayload> disk_payload_for(std::string_view mountinfo, std::string_view data_dir,
                                            const MeasureFn& measure) {
  const auto mounts = monitors::parse_mountinfo(mountinfo);
  const auto chosen = monitors::choose_mount(mounts, data_dir);
  if (!chosen) return std::nullopt;
  const auto space = measure(mounts[*chosen]);
  if (!space) return std::nullopt;
  DiskPayload p;
  // Converted only after measuring: the system call needs the mount's exact bytes, while the JSON
  // form needs valid UTF-8.
  p.mount_point = monitors::utf8_lossy(mounts[*chosen]);
  p.available_bytes = space->available_bytes;
  p.total_bytes = space->total_bytes;
  // Strictly below the limit: exactly 4294967296 bytes free is not low, one byte less is.
  p.is_low = space->available_bytes < LOW_DISK_BYTES;
  p.checked_at_ms = monitors::now_millis();
  return p;
}

std::optional<DiskPayload> compute_disk_payload(const host::Host& host) {
  const auto dir = host.resolve_dir(host::Dir::AppData);
  if (!dir) return std::nullopt;
  return disk_payload_for(read_mountinfo(), resolved_path(*dir).string(), statvfs_space);
}

void check_and_emit_disk_space(host::Host& host, std::string_view reason, StoreUpdate update) {
  const auto payload = compute_disk_payload(host);
  if (!payload) {
    app_log::write("WARN", "Disk monitor: could not compute disk payload (no matching disk?)");
    return;
  }
  if (auto store = update == StoreUpdate::Skip ? nullptr : host.state().get<DiskStore>()) {
    // Set from a worker with its own copy, as the payload ends with this function. A query made
    // right after the event may still see the older value.
    host.runtime().spawn([store, copy = *payload] { store->set(copy); });
  }
  const std::string details = "(" + std::string(reason) + ") mount=" + payload->mount_point +
                              " available=" + std::to_string(payload->available_bytes) + " bytes";
  if (payload->is_low)
    app_log::write("WARN", "Disk monitor: LOW DISK SPACE " + details);
  else
    app_log::write("INFO", "Disk monitor: disk ok " + details);
  host.emit(events::DISK_SPACE, to_json(*payload));
  notifier::observe_disk(host, *payload);
  tray_state::observe_disk(host, *payload);
}

host::Json get_disk_status(const host::Host& host, DiskStore& store) {
  if (auto stored = store.get()) return to_json(*stored);
  const auto payload = compute_disk_payload(host);
  // A failure is not stored, so the next query measures again.
  if (!payload) return nullptr;
  store.set(payload);
  return to_json(*payload);
}

}  // namespace disk_monitor
