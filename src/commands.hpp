// The command table: every command the interface may invoke, with its argument decoding and the
// module function it runs.
#pragma once

#include <functional>
#include <string_view>

#include "host.hpp"

namespace commands {

using Json = host::Json;

// Storage commands run one at a time, in arrival order, on the storage worker.
enum class Kind { Sync, Async, Storage };

// A decoded call, ready to run.
using Call = std::function<Result<Json>()>;

struct Command {
  std::string_view name;
  Kind kind;
  // Decodes the camel-case arguments and fetches shared state; an error here means the command
  // never runs.
  Result<Call> (*decode)(const Json& args, host::Host& host);
};

// Exact, case-sensitive lookup; null when the name is not a command.
const Command* find(std::string_view name);

// Runs a decoded call; an exception escaping it becomes the command's error instead of ending
// the process.
Result<Json> run_guarded(std::string_view name, const Call& call);

using Reply = std::function<void(Result<Json>)>;

// Runs a command: synchronous ones now, asynchronous ones on the runtime with the reply handed
// back to the main thread. Returns false when the name is not a command (nothing is run and
// `reply` is not called).
bool dispatch(host::Host& host, std::string_view name, const Json& args, Reply reply);

// Decodes one named argument; the error names the argument and the command.
template <class T>
Result<T> arg(const Json& args, std::string_view key, std::string_view command);

}  // namespace commands
