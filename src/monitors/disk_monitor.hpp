// Free space on the volume that holds the application data directory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/host.hpp"
#include "monitors/store.hpp"

namespace disk_monitor {

using monitors::Millis;

inline constexpr std::uint64_t LOW_DISK_BYTES = 4294967296ULL;  // 4 GiB

struct DiskPayload {
  std::string mount_point;  // valid UTF-8
  std::uint64_t available_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool is_low = false;
  Millis checked_at_ms = 0;
};

host::Json to_json(const DiskPayload& p);

using DiskStore = monitors::Store<std::optional<DiskPayload>>;

struct Space {
  std::uint64_t available_bytes = 0;
  std::uint64_t total_bytes = 0;
};

// Measures one mount point; nothing when the measurement fails.
using MeasureFn = std::function<std::optional<Space>(const std::string& mount_point)>;

// statvfs on that one path: fragment size times blocks, saturating.
std::optional<Space> statvfs_space(const std::string& mount_point);

// The payload for `data_dir` from a mountinfo text: the longest whole-component prefix mount,
// measured alone. Nothing when no mount matches or the measurement fails.
std::optional<DiskPayload> disk_payload_for(std::string_view mountinfo, std::string_view data_dir,
                                            const MeasureFn& measure);

// The payload for the application data directory, from /proc/self/mountinfo.
std::optional<DiskPayload> compute_disk_payload(const host::Host& host);

enum class StoreUpdate { IfRegistered, Skip };

// Measures, stores (when a DiskStore is registered), logs and emits "disk-space". Never fails.
void check_and_emit_disk_space(host::Host& host, std::string_view reason,
                               StoreUpdate update = StoreUpdate::IfRegistered);

// The stored payload unchanged; measures and stores once while the store is empty; null when
// nothing matches.
host::Json get_disk_status(const host::Host& host, DiskStore& store);

}  // namespace disk_monitor
