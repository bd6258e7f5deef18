// The commands that serve the page itself rather than a module: its language before the first
// frame, what policies fix on the Settings page, and the state it keeps across its own process.
#pragma once

#include <string_view>

#include "commands.hpp"

namespace commands {

Result<Call> decode_get_ui_language(const Json& args, host::Host& host, std::string_view name);
Result<Call> decode_get_setting_policies(const Json& args, host::Host& host, std::string_view name);
Result<Call> decode_page_state_get(const Json& args, host::Host& host, std::string_view name);
Result<Call> decode_page_state_keep(const Json& args, host::Host& host, std::string_view name);

}  // namespace commands
