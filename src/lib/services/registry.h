#pragma once
#include <memory>
#include <vector>

#include "services/single_instance_service.h"

namespace quorvane_lib {
using SecondInstanceFn = void (*)(App&, const QStringList&, const QString&);

// The shell's services in their binding order, single instance first; `elected` is the
// instance key this process won before the shell was built.
std::vector<std::unique_ptr<Service>> make_services(SecondInstanceFn on_second_instance,
                                                    std::unique_ptr<platform::SingleInstance> elected);

// Registers make_services()'s services with the application, in that order.
void register_services(App& app, SecondInstanceFn on_second_instance,
                       std::unique_ptr<platform::SingleInstance> elected);
}  // namespace quorvane_lib
