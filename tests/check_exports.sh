#!/bin/sh
# The engine's libraries are loaded in the same local scope as ours and search it for their
# symbols: what our libraries export beyond their entries (the crypto forwarders, C++ library and
# JSON instantiations) is what the engine could bind to instead of its own. SQLCipher's sqlite3_*,
# exported or imported, are sqlite_symbols_hidden's. Arguments: the program library, then the
# desktop half.
set -eu
core=$1 desktop=$2
exported() { nm -D --defined-only "$1" | awk '{print $3}'; }
core_names=$(exported "$core")
printf '%s\n' "$core_names" | grep -qx vornhub_run || { echo "$core: no vornhub_run"; exit 1; }
foreign=$(printf '%s\n' "$core_names" |
  grep -E '^(EVP_|OPENSSL_|CRYPTO_|RAND_|HMAC|PKCS5_|sodium_|crypto_|_ZNSt|_ZSt|_ZN8nlohmann|_ZN3fmt|_ZN6spdlog)' || true)
if [ -n "$foreign" ]; then
  echo "$core exports shared code:"; printf '%s\n' "$foreign" | head -20; exit 1
fi
desktop_names=$(exported "$desktop")
if [ "$desktop_names" != vornhub_desktop_api ]; then
  echo "$desktop exports more than its entry:"; printf '%s\n' "$desktop_names" | head -20; exit 1
fi
