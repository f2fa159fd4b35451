/*
 * Creates the shell's services in one fixed order and passes them to the application. Ownership
 * goes from make_services() through the returned vector to App::add_service(), and the elected
 * instance key travels inside the first service.
 */
#include "services/registry.h"

#include "platform/single_instance.h"
#include "services/basic_services.h"
#include "services/credentials_service.h"
#include "services/http_service.h"
#include "services/notification_service.h"
#include "services/store_service.h"
#include "services/updater_service.h"
#include "services/window_state_service.h"
#include "shell/app.h"

namespace quorvane_lib {

std::vector<std::unique_ptr<Service>> make_services(SecondInstanceFn on_second_instance,
                                                    std::unique_ptr<platform::SingleInstance> elected) {
  std::vector<std::unique_ptr<Service>> out;
  // The key is moved into this service, so `elected` is null from here on and nothing below may
  // use it.
  out.push_back(std::make_unique<SingleInstanceService>(on_second_instance, std::move(elected)));
  out.push_back(std::make_unique<WindowStateService>());
  out.push_back(std::make_unique<NotificationService>());
  out.push_back(std::make_unique<HttpService>());
  out.push_back(std::make_unique<OpenService>());
  out.push_back(std::make_unique<ProcessService>());
  out.push_back(std::make_unique<DeepLinkService>());
  out.push_back(std::make_unique<StoreService>());
  out.push_back(std::make_unique<UpdaterService>());
  // Not one of the nine start-up services: the protected credential store the pages use.
  out.push_back(std::make_unique<CredentialsService>());
  return out;
}

void register_services(App& app, SecondInstanceFn on_second_instance,
                       std::unique_ptr<platform::SingleInstance> elected) {
  // The loop keeps the returned vector alive while it moves each service out; only null pointers
  // are left when it is destroyed.
  for (auto& service : make_services(on_second_instance, std::move(elected))) app.add_service(std::move(service));
}

}  // namespace quorvane_lib
