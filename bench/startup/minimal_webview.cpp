// The floor for start-up time, memory and idle cost: one Qt WebEngine window on a tiny page.
//   --software-rendering  the rendering set-up the program chooses where OpenGL is software
//                         only (Qt Quick's software backend, no X GL, the same Chromium switches),
//                         so a comparison does not credit that set-up to the program
//   --grant-media         grants the page's microphone requests, for a floor that takes calls
#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browser_args.h"

namespace {

bool has_arg(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

void use_software_rendering() {
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  setenv("QT_XCB_GL_INTEGRATION", "none", 0);
  const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const std::string flags =
      quorvane_lib::combine_chromium_switches(existing ? existing : "", quorvane_lib::kSoftwareRenderingSwitches);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool software = has_arg(argc, argv, "--software-rendering");
  if (software) use_software_rendering();
  QApplication app(argc, argv);
  QWebEngineView view;
  if (has_arg(argc, argv, "--grant-media")) {
    QWebEnginePage* page = view.page();
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                       const bool audio = feature == QWebEnginePage::MediaAudioCapture;
                       page->setFeaturePermission(
                           origin, feature,
                           audio ? QWebEnginePage::PermissionGrantedByUser : QWebEnginePage::PermissionDeniedByUser);
                     });
  }
  view.resize(440, 600);
  view.setHtml(
      QStringLiteral("<!doctype html><html><body style=\"background:#0f1117;color:#fff\">floor</body></html>"));
  view.show();
  return app.exec();
}
