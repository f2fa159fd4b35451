#pragma once
#include <QStringList>
#include <functional>
#include <memory>

#include "shell/service.h"

namespace quorvane_lib {

namespace platform {
class SingleInstance;
}

using SecondInstanceHandler = std::function<void(App&, const QStringList& args, const QString& cwd)>;

// Receives later starts. The election itself happens before the shell exists
// (run), so a second start never gets this far; this service keeps the elected
// key for the life of the application and listens on it.
class SingleInstanceService : public Service {
 public:
  SingleInstanceService(SecondInstanceHandler handler, std::unique_ptr<platform::SingleInstance> elected);
  ~SingleInstanceService() override;
  const char* name() const override { return "single-instance"; }
  bool init(App& app) override;

 private:
  SecondInstanceHandler handler_;
  std::unique_ptr<platform::SingleInstance> instance_;
};

}  // namespace quorvane_lib
