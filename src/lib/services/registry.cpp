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

void register_services(App& app, void (*on_second_instance)(App&, const QStringList&, const QString&),
                       std::unique_ptr<platform::SingleInstance> elected) {
  app.add_service(std::make_unique<SingleInstanceService>(on_second_instance, std::move(elected)));
  app.add_service(std::make_unique<WindowStateService>());
  app.add_service(std::make_unique<NotificationService>());
  app.add_service(std::make_unique<HttpService>());
  app.add_service(std::make_unique<OpenService>());
  app.add_service(std::make_unique<ProcessService>());
  app.add_service(std::make_unique<DeepLinkService>());
  app.add_service(std::make_unique<StoreService>());
  app.add_service(std::make_unique<UpdaterService>());
  // Not one of the nine start-up services: the protected credential store the pages use.
  app.add_service(std::make_unique<CredentialsService>());
}

}  // namespace quorvane_lib
