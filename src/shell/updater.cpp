#include "shell/updater.hpp"

#include "shell/services.hpp"

namespace shell {
namespace {

constexpr std::string_view SERVICE_NAME = "updater";

using UpdaterService = Holder<update_checker::ManifestConfig>;

}  // namespace

std::unique_ptr<Service> updater_service(update_checker::ManifestConfig config) {
  return std::make_unique<UpdaterService>(SERVICE_NAME, std::move(config));
}

Result<std::unique_ptr<update_checker::Updater>> build_updater(App& app) {
  auto* service = dynamic_cast<UpdaterService*>(app.service(SERVICE_NAME));
  if (service == nullptr) return Error{"the updater service is not registered"};
  return update_checker::manifest_updater(service->value());
}

void check_for_update(App& app, Reply reply) {
  app.runtime().spawn([&app, reply = std::move(reply)]() mutable {
    Result<Json> answer = Json(nullptr);
    auto updater = build_updater(app);
    if (!updater) {
      answer = Error{updater.error()};
    } else if (auto found = (*updater)->check(); !found) {
      answer = Error{found.error()};
    } else if (*found) {
      answer = update_checker::to_json(**found);
    }
    app.run_on_main([reply = std::move(reply), answer = std::move(answer)]() mutable {
      reply(std::move(answer));
    });
  });
}

}  // namespace shell
