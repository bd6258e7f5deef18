// The shell's side of the page's shell operations (the table in commands.cpp), apart from the
// window's own, which need the toolkit and are the desktop half's.
#pragma once

#include "commands.hpp"
#include "shell/app.hpp"

namespace shell {

// Judging the arguments and running an operation are separate calls: admit runs nothing, and the
// operations do not call it, so the caller has to ask it first.
class PageOperations : public commands::PageShell {
 public:
  // Keeps a reference, so the App must outlive this object.
  explicit PageOperations(App& app) : app_(app) {}

  // Looks the limits up afresh on each call instead of storing them.
  Status admit(commands::Scope scope, const Json& args) override;

  void app_version(const Json& args, Reply& reply) override;
  void app_name(const Json& args, Reply& reply) override;
  void app_identifier(const Json& args, Reply& reply) override;
  void event_subscription(const Json& args, Reply& reply) override;
  void event_emit(const Json& args, Reply& reply) override;
  void path_resolve_directory(const Json& args, Reply& reply) override;
  void path_join(const Json& args, Reply& reply) override;
  void path_dirname(const Json& args, Reply& reply) override;
  void path_basename(const Json& args, Reply& reply) override;
  void path_normalize(const Json& args, Reply& reply) override;
  void autostart_is_enabled(const Json& args, Reply& reply) override;
  void autostart_enable(const Json& args, Reply& reply) override;
  void autostart_disable(const Json& args, Reply& reply) override;
  void deep_link_current(const Json& args, Reply& reply) override;
  void open_url(const Json& args, Reply& reply) override;
  void open_path(const Json& args, Reply& reply) override;
  // May return before the reply is given, and moves the reply away, so the caller must not use it
  // after the call.
  void http_fetch(const Json& args, Reply& reply) override;
  void updater_check(const Json& args, Reply& reply) override;
  void updater_install(const Json& args, Reply& reply) override;

 protected:
  // Protected so that a derived class can reach the App too.
  App& app_;
};

}  // namespace shell
