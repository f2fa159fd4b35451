#pragma once
#include <QStringList>
#include <functional>
#include <memory>

#include "shell/service.h"

namespace quorvane_lib {

namespace platform { class SingleInstance; }

using SecondInstanceHandler = std::function<void(App&, const QStringList& args, const QString& cwd)>;

class SingleInstanceService : public Service {
 public:
  explicit SingleInstanceService(SecondInstanceHandler handler);
  ~SingleInstanceService() override;
  const char* name() const override { return "single-instance"; }
  bool init(App& app) override;

 private:
  SecondInstanceHandler handler_;
  std::unique_ptr<platform::SingleInstance> instance_;
};

}  // namespace quorvane_lib
