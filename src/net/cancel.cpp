/*
 * Pairs an atomic flag with a GIO cancellable that it owns.
 */
#include "net/cancel.hpp"

#include <gio/gio.h>

namespace net {

Cancel::Cancel() : cancellable_(g_cancellable_new()) {}

Cancel::~Cancel() {
  g_object_unref(cancellable_);
}

void Cancel::cancel() {
  // Set first, so a transfer woken by the next call already finds `cancelled()` true.
  cancelled_.store(true, std::memory_order_release);
  g_cancellable_cancel(cancellable_);
}

}  // namespace net
