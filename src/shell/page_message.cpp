#include "shell/page_message.hpp"

#include "common/json_input.hpp"

namespace shell {

Result<PageMessage> read_page_message(std::string_view text) {
  // The text is parsed here, not by the web engine, so object keys keep the page's order.
  auto message = json_input::parse<host::Json>(text);
  const auto cmd = message.is_object() ? message.find("cmd") : message.end();
  if (message.is_discarded() || !message.is_object() || cmd == message.end() || !cmd->is_string()) {
    return Error{"malformed message: expected {cmd, args}"};
  }
  PageMessage out{cmd->get<std::string>(), message.value("args", host::Json::object())};
  if (out.args.is_null()) out.args = host::Json::object();
  return out;
}

}  // namespace shell
