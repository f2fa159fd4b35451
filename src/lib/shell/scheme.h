#pragma once
#include <QWebEngineUrlSchemeHandler>

#include "base/embedded_assets.h"

namespace quorvane_lib {

// Registers the application's page scheme; must run before the application object exists.
void register_app_scheme();

// Serves the embedded web UI under quorvane-app://ui/.
class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AppSchemeHandler(EmbeddedAssetSet assets, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  EmbeddedAssetSet assets_;
};

}  // namespace quorvane_lib
