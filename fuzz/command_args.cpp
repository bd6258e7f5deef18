// Messages from the page: the JSON text the bridge receives, read by the bridge's own check, then
// the command table's argument decoding. Calls are decoded, not run (running them would reach the
// network).
#include <filesystem>

#include "commands.hpp"
#include "common/json_input.hpp"
#include "fuzz_input.hpp"
#include "shell/page_message.hpp"

namespace {

class Host final : public host::Host {
 public:
  Result<std::filesystem::path> resolve_dir(host::Dir) const override {
    return std::filesystem::path("/nonexistent");
  }
  void emit(std::string_view, const host::Json&) override {}
  void run_on_main(std::function<void()>) override {}
  StateRegistry& state() override { return state_; }
  runtime::Runtime& runtime() override { return runtime_; }

 private:
  StateRegistry state_;
  runtime::Runtime runtime_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host host;
  const auto message = shell::read_page_message(fuzz::text(data, size));
  if (!message) return 0;
  // What the page sent goes back to it and into the log: it must always be writable.
  (void)json_input::dump(host::Json{{"cmd", message->cmd}, {"args", message->args}});
  if (const commands::Command* command = commands::find(message->cmd)) {
    auto call = command->decode(message->args, host, command->name);
    if (call && command->name == "greet") {
      fuzz::check(commands::run_guarded(command->name, *call).ok());
    }
  }
  return 0;
}
