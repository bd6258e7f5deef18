// The master key's credential store on Linux: the desktop's Secret Service, through libsecret.
#pragma once

#include <chrono>
#include <memory>

#include "storage/secret_store.hpp"

namespace platform {

// Entries live in the collection labelled with their target, created at the first write. A call
// that waits on a desktop prompt longer than `prompt_limit` is cancelled and fails.
std::shared_ptr<storage::SecretStore> secret_service_store(
    std::chrono::seconds prompt_limit = std::chrono::seconds(120));

}  // namespace platform
