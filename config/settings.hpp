// Settings that name the maker's servers, links and keys, and how the program behaves on a
// managed machine. Each value is decided once, on first use: a managed policy, then its
// environment variable, then a recommended policy, then the compiled-in default.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "policy/policy.hpp"

namespace config {

struct Settings {
  std::string apps_origin;       // VORNHUB_APPS_ORIGIN
  std::string update_endpoint;   // VORNHUB_UPDATE_ENDPOINT
  std::string update_pubkey;     // VORNHUB_UPDATE_PUBKEY (base64 of a minisign public key file)
  std::string installer_pubkey;  // VORNHUB_INSTALLER_PUBKEY (minisign public key line)
  // VORNHUB_ALLOW_UNSIGNED_INSTALLERS=1: installers without a signature are started too.
  bool allow_unsigned_installers = false;
  std::string probe_url;                    // VORNHUB_PROBE_URL
  std::vector<std::string> fetch_patterns;  // VORNHUB_FETCH_PATTERNS, comma or space separated
  // VORNHUB_LINK_HOSTS: the hosts whose web pages the opener may hand to the browser (the
  // interface's own links), comma or space separated.
  std::vector<std::string> link_hosts;
  // VORNHUB_WEB_SANDBOX=1 or 0: the web engine's own sandbox (bubblewrap) around its web process.
  bool web_process_sandbox = false;
  // Policies only. Where the health file for node_exporter goes; empty: none is kept.
  std::string metrics_directory;
  bool show_window_at_start = true;  // false: the program starts in the tray
  bool update_notice = true;         // false: a found self-update is logged, not shown
  bool notifications = true;         // false: no desktop notifications
  // VORNHUB_PAGE_END_AFTER_HIDDEN, in seconds: how long the window stays hidden before its page
  // process is ended to give its memory back; 0 keeps it.
  std::chrono::milliseconds page_end_after_hidden{0};
  // VORNHUB_ENGINE_LEVERS: the web engine's own levers to pull, comma or space separated
  // ("document-viewer" cache model, "memory-pressure" limits, "no-jit"); none by default, for
  // the footprint benchmarks to weigh each against none.
  std::vector<std::string> engine_levers;
};

// Reads the environment through `getenv`, so tests can build settings from any lookup.
using EnvLookup = const char* (*)(const char*);
Settings settings_from_env(EnvLookup lookup);
Settings settings_from(EnvLookup lookup, const policy::Policies& policies);

// The process-wide settings, from the real environment.
const Settings& settings();

}  // namespace config
