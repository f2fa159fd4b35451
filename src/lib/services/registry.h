#pragma once
#include "services/single_instance_service.h"

namespace quorvane_lib {
// Registers the shell's services in their binding order, single instance first;
// `elected` is the instance key this process won before the shell was built.
void register_services(App& app, void (*on_second_instance)(App&, const QStringList&, const QString&),
                       std::unique_ptr<platform::SingleInstance> elected);
}  // namespace quorvane_lib
