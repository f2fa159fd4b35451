#include "services/single_instance_service.h"

#include <stdexcept>

#include "platform/single_instance.h"
#include "shell/app.h"

namespace quorvane_lib {

SingleInstanceService::SingleInstanceService(SecondInstanceHandler handler,
                                             std::unique_ptr<platform::SingleInstance> elected)
    : handler_(std::move(handler)), instance_(std::move(elected)) {}
SingleInstanceService::~SingleInstanceService() = default;

bool SingleInstanceService::init(App& app) {
  if (!instance_) return true;
  const bool listening = instance_->listen([this, &app](const QStringList& args, const QString& cwd) {
    if (handler_) handler_(app, args, cwd);
  });
  // Later starts could not reach us and would each fail: a start that cannot work.
  if (!listening) throw std::runtime_error(instance_->error());
  return true;
}

}  // namespace quorvane_lib
