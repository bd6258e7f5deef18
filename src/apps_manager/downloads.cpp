/*
 * Keeps the cancel switches of running downloads by id, and limits how often progress is let
 * through. `add` returns an entry whose destruction takes the download off the list, so the caller
 * must hold it while the download runs.
 */
#include "apps_manager/downloads.hpp"

#include <iterator>
#include <vector>

namespace apps_manager {

void to_json(nlohmann::ordered_json& j, const DownloadProgress& p) {
  j = nlohmann::ordered_json::object();
  j["id"] = p.id;
  j["receivedBytes"] = p.received_bytes;
  j["totalBytes"] = p.total_bytes ? nlohmann::ordered_json(*p.total_bytes) : nullptr;
}

// Only an admitted call moves the mark, so refused ones do not prolong the wait: with 10 seconds,
// calls at 0, 9 and 10 give true, false, true.
bool ProgressThrottle::admit(Clock::time_point now) {
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

RunningDownloads::Entry::~Entry() {
  // `remove` takes the mutex, so an entry must not be destroyed while it is held.
  if (owner_ != nullptr) owner_->remove(cancel_.get());
}

RunningDownloads::Entry RunningDownloads::add(const std::string& id) {
  auto cancel = std::make_shared<net::Cancel>();
  std::lock_guard lock(mutex_);
  running_.emplace(id, cancel);
  return Entry(this, std::move(cancel));
}

void RunningDownloads::cancel(std::string_view id) {
  // Switched outside our lock: a switch takes a lock of its own.
  std::vector<std::shared_ptr<net::Cancel>> found;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = running_.equal_range(id);
    // The copied pointers keep the switches alive if their downloads end before the loop below.
    for (auto it = first; it != last; ++it) found.push_back(it->second);
  }
  for (const auto& cancel : found) cancel->cancel();
}

std::size_t RunningDownloads::count(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto [first, last] = running_.equal_range(id);
  return static_cast<std::size_t>(std::distance(first, last));
}

// Matches the switch, not the id, since several downloads may share an id.
void RunningDownloads::remove(const net::Cancel* cancel) {
  std::lock_guard lock(mutex_);
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->second.get() == cancel) {
      running_.erase(it);
      return;
    }
  }
}

// Never destroyed: a download thread may still finish while the process exits.
RunningDownloads& running_downloads() {
  static RunningDownloads* downloads = new RunningDownloads;
  return *downloads;
}

}  // namespace apps_manager
