#include "net/cancel.hpp"

#include <curl/curl.h>

namespace net {

void Cancel::cancel() {
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

CancelScope::CancelScope(Cancel* cancel, void* multi) : cancel_(cancel) {
  if (cancel_ == nullptr) return;
  std::lock_guard lock(cancel_->mutex_);
  cancel_->multi_ = multi;
}

CancelScope::~CancelScope() {
  if (cancel_ == nullptr) return;
  std::lock_guard lock(cancel_->mutex_);
  cancel_->multi_ = nullptr;
}

}  // namespace net
