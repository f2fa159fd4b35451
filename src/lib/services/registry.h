#pragma once
#include "services/single_instance_service.h"

namespace quorvane_lib {
// Registers the shell's services in their binding order: single instance first,
// so a second start hands over before any later service starts.
void register_services(App& app, void (*on_second_instance)(App&, const QStringList&, const QString&));
}
