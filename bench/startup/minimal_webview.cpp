// The floor for start-up time and memory: one Qt WebEngine window on a tiny page.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(440, 600);
  view.setHtml(QStringLiteral("<!doctype html><html><body style=\"background:#0f1117;color:#fff\">floor</body></html>"));
  view.show();
  return app.exec();
}
