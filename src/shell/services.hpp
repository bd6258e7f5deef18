// The shell's services, each created by one function and registered by the library root.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "storage/autostart.hpp"

namespace shell {

// A service that only holds what the page's operations read (its place in the start-up order is
// all it does).
template <class T>
class Holder final : public Service {
 public:
  Holder(std::string_view name, T value) : name_(name), value_(std::move(value)) {}
  std::string_view name() const override { return name_; }
  const T& value() const { return value_; }

 private:
  std::string_view name_;
  T value_;
};

// Called in the running instance when the program is started again.
using SecondInstanceHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// The running instance's health for `vornhub --status`: JSON text, and whether a warning holds.
using StatusHandler = std::function<std::pair<std::string, bool>(App&)>;

std::unique_ptr<Service> single_instance_service(SecondInstanceHandler handler,
                                                 StatusHandler status = {});
// A second start whose hand-over found the running instance but got no answer: says so and ends
// the process as a hand-over does.
[[noreturn]] void end_unanswered_handover(const std::string& problem);
std::unique_ptr<Service> autostart_service(std::shared_ptr<autostart::LoginEntry> entry);
std::unique_ptr<Service> deep_link_service(std::span<const std::string_view> schemes);
std::unique_ptr<Service> os_info_service();
std::unique_ptr<Service> opener_service();
std::unique_ptr<Service> http_fetch_service(std::vector<std::string> patterns);
std::unique_ptr<Service> logging_service();

// What the registered services hold for the page's operations; an error or nothing when the
// service is not registered.
Result<std::shared_ptr<autostart::LoginEntry>> login_entry(App& app);
std::vector<std::string> current_deep_links(App& app);
std::vector<std::string> fetch_patterns(App& app);

}  // namespace shell
