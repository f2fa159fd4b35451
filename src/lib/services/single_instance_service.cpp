#include "services/single_instance_service.h"

#include <QCoreApplication>
#include <QDir>

#include "platform/single_instance.h"
#include "shell/app.h"

namespace quorvane_lib {

SingleInstanceService::SingleInstanceService(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
SingleInstanceService::~SingleInstanceService() = default;

bool SingleInstanceService::init(App& app) {
  instance_ = std::make_unique<platform::SingleInstance>(QString::fromStdString(app.context().identifier));
  const bool first = instance_->acquire([this, &app](const QStringList& args, const QString& cwd) {
    if (handler_) handler_(app, args, cwd);
  });
  if (first) return true;
  // A running instance exists: hand it this start and end quietly.
  instance_->hand_over(QCoreApplication::arguments(), QDir::currentPath());
  return false;
}

}  // namespace quorvane_lib
