#include "page_commands.hpp"

#include <string>

#include "commands_support.hpp"
#include "page_state.hpp"
#include "policy/policy.hpp"
#include "texts/ui_language.hpp"

namespace commands {

// The stored interface language without the database: the page asks before its first frame.
Result<Call> decode_get_ui_language(const Json&, host::Host& host, std::string_view) {
  return Call{[&host]() -> Result<Json> {
    return Json(std::string(ui_text::code_of(ui_language::current_language(host))));
  }};
}

// What policies set on the Settings page, and which of it is fixed.
Result<Call> decode_get_setting_policies(const Json&, host::Host&, std::string_view) {
  return Call{[]() -> Result<Json> { return policy::settings_for_page(policy::policies()); }};
}

// What the page must find again after its process ended: read at its start, sent on each change.
Result<Call> decode_page_state_get(const Json&, host::Host& host, std::string_view) {
  auto kept = shared<page_state::KeptPage>(host, "the page state");
  if (!kept) return Error{kept.error()};
  return Call{[kept = *kept]() -> Result<Json> { return page_state::kept(*kept); }};
}

Result<Call> decode_page_state_keep(const Json& args, host::Host& host, std::string_view name) {
  auto value = arg<Json>(args, "state", name);
  if (!value) return Error{value.error()};
  auto kept = shared<page_state::KeptPage>(host, "the page state");
  if (!kept) return Error{kept.error()};
  return Call{[kept = *kept, value = *value]() -> Result<Json> {
    return to_reply(page_state::keep(*kept, value));
  }};
}

}  // namespace commands
