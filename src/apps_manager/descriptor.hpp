// Where a managed application is installed and which version its descriptor names.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "apps_manager/catalogue.hpp"
#include "common/result.hpp"

namespace apps_manager {

// The first of the application's candidate paths that exists (links followed), or none.
std::optional<std::filesystem::path> detect_install_path(const ManagedApp& app);

// The value of one probe for an installation; none for anything missing or unreadable.
std::optional<std::string> probe_installed_value(const ManagedApp& app,
                                                 const std::filesystem::path& install_path,
                                                 std::string_view key);

// Reads the probe's value from an XML file: the element's text up to its first reference, or
// one of its attributes. Only a read or decoding failure is an error; a document that breaks
// before the value gives none, and only a mismatched end tag or unfinished markup breaks it.
Result<std::optional<std::string>> parse_value_from_xml(const std::filesystem::path& file,
                                                        const VersionProbe& probe);

// The same, on a document already in memory.
Result<std::optional<std::string>> parse_value_from_xml_text(std::string_view xml,
                                                             const VersionProbe& probe);

// The same, on a document that arrives in pieces; no piece is asked for after the value is found.
Result<std::optional<std::string>> parse_value_from_xml_chunks(
    const std::function<Result<std::string_view>()>& next_chunk, const VersionProbe& probe);

std::string apply_post_process(std::string value, const std::optional<PostProcess>& rule);

}  // namespace apps_manager
