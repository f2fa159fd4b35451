#include "shell/window.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "platform/window_geometry.h"
#include "shell/app.h"
#include "shell/bridge_host.h"
#include "shell/physical_pixels.h"

namespace quorvane_lib {

namespace {

bool own_origin(const QUrl& origin) { return origin.scheme() == App::kScheme && origin.host() == App::kHost; }

// Grants the pages' microphone and notification requests (the phone needs both),
// and nothing else. Our pages' confirmation and alert boxes are the program's own.
class ShellPage : public QWebEnginePage {
 public:
  ShellPage(QWebEngineProfile* profile, ShellWindow& window, QObject* parent)
      : QWebEnginePage(profile, parent), window_(window) {
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, QWebEnginePage::Feature feature) {
              const bool wanted = feature == MediaAudioCapture || feature == Notifications;
              setFeaturePermission(origin, feature,
                                   own_origin(origin) && wanted ? PermissionGrantedByUser : PermissionDeniedByUser);
            });
  }

 protected:
  bool javaScriptConfirm(const QUrl& origin, const QString& text) override {
    return own_origin(origin) ? window_.page_confirm(text) : QWebEnginePage::javaScriptConfirm(origin, text);
  }

  void javaScriptAlert(const QUrl& origin, const QString& text) override {
    if (own_origin(origin)) window_.page_alert(text);
    else QWebEnginePage::javaScriptAlert(origin, text);
  }

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                const QString& source) override {
    // Page consoles go to standard error, which is where support reads the native side too.
    if (qEnvironmentVariableIsSet("QUORVANE_PAGE_CONSOLE"))
      fprintf(stderr, "[page] %s (%s:%d)\n", qPrintable(message), qPrintable(source), line);
  }

 private:
  ShellWindow& window_;
};

}  // namespace

ShellWindow::ShellWindow(App& app, const WindowSpec& spec)
    : app_(app), label_(spec.label), remembered_(spec.remembered) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QString::fromStdString(spec.label));
  Qt::WindowFlags flags = Qt::Window;
  if (!spec.decorations) flags |= Qt::FramelessWindowHint;
  setWindowFlags(flags);
  if (!spec.title.empty()) setWindowTitle(QString::fromStdString(spec.title));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWebEngineView(this);
  page_ = new ShellPage(app.profile(), *this, view_);
  page_->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  page_->setBackgroundColor(QColor(0x0f, 0x11, 0x17));

  channel_ = new QWebChannel(page_);
  bridge_ = new BridgeHost(app, *this);
  channel_->registerObject(QStringLiteral("bridge"), bridge_);
  page_->setWebChannel(channel_);

  QWebEngineScript boot;
  boot.setName(QStringLiteral("quorvane-bridge"));
  boot.setInjectionPoint(QWebEngineScript::DocumentCreation);
  boot.setWorldId(QWebEngineScript::MainWorld);
  boot.setRunsOnSubFrames(false);
  boot.setSourceCode(BridgeHost::bootstrap_script(spec.label) + QString::fromStdString(spec.init_script));
  page_->scripts().insert(boot);

  view_->setPage(page_);
  layout->addWidget(view_);

  resize(static_cast<int>(spec.width), static_cast<int>(spec.height));
  if (spec.min_width && spec.min_height)
    set_min_logical(static_cast<int>(*spec.min_width), static_cast<int>(*spec.min_height));
  if (spec.max_width && spec.max_height)
    set_max_logical(static_cast<int>(*spec.max_width), static_cast<int>(*spec.max_height));
  if (spec.x && spec.y) move(static_cast<int>(*spec.x), static_cast<int>(*spec.y));
  if (!spec.resizable) setFixedSize(size());

  // The phone's own pages may always notify: their standard Notification
  // interface then reports "granted" without asking the user.
  const QUrl origin(QStringLiteral("%1://%2").arg(App::kScheme, App::kHost));
  page_->setFeaturePermission(origin, QWebEnginePage::Notifications, QWebEnginePage::PermissionGrantedByUser);
  view_->load(QUrl(QStringLiteral("%1://%2/%3").arg(App::kScheme, App::kHost, QString::fromStdString(spec.page))));
}

ShellWindow::~ShellWindow() {
  // The page must go before the profile it uses.
  view_->setPage(nullptr);
  delete page_;
  page_ = nullptr;
  WindowEvent e{WindowEventKind::Destroyed};
  app_.window_event(*this, e);
  app_.forget_window(this);
}

void ShellWindow::show_window() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
}

void ShellWindow::focus_window() {
  activateWindow();
  raise();
  if (view_) view_->setFocus();
}

void ShellWindow::destroy_later() {
  // Hidden first: Qt would otherwise take the last visible window's end for the program's,
  // even with the main window only hidden to the tray.
  hide();
  app_.retire_window(this);
  if (dialog_) {
    destroy_pending_ = true;
    dialog_->reject();
    return;
  }
  deleteLater();
}

bool ShellWindow::page_confirm(const QString& text) { return run_page_dialog(text, true); }
void ShellWindow::page_alert(const QString& text) { (void)run_page_dialog(text, false); }

// Runs inside the web engine's call, in a nested event loop: the engine serves no page until
// it returns, so the box is modal for the whole application.
bool ShellWindow::run_page_dialog(const QString& text, bool confirm) {
  if (destroy_pending_ || dialog_) return false;
  QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::NoButton, this);
  box->setTextFormat(Qt::PlainText);
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  if (confirm) box->setEscapeButton(box->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole));
  box->setDefaultButton(ok);
  dialog_ = box;
  box->exec();
  const bool accepted = box && box->clickedButton() == ok;
  delete box.data();
  if (destroy_pending_) {
    // The engine's call returns before the event loop deletes the page.
    deleteLater();
    return false;
  }
  return accepted;
}

// Qt widget sizes are already in device-independent pixels.
void ShellWindow::set_min_logical(int w, int h) { setMinimumSize(w, h); }
void ShellWindow::set_max_logical(int w, int h) { setMaximumSize(w, h); }

void ShellWindow::closeEvent(QCloseEvent* e) {
  if (farewell_pending_) {
    e->ignore();
    return;
  }
  if (!farewell_done_) {
    bool prevent = false;
    WindowEvent ev{WindowEventKind::CloseRequested, &prevent};
    app_.window_event(*this, ev);
    if (prevent) {
      e->ignore();
      return;
    }
    // A page that asked to hear of its end (the phone unregisters) gets a moment first.
    if (listened.count(App::kExitingEvent)) {
      farewell_pending_ = true;
      e->ignore();
      app_.close_after_farewell(*this);
      return;
    }
  }
  app_.window_closing(*this);
  e->accept();
}

void ShellWindow::finish_close() {
  farewell_pending_ = false;
  farewell_done_ = true;
  close();
}

void ShellWindow::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  tell_moved();
}

void ShellWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  watch_geometry();
}

// Qt moves a window only by whole logical pixels: at fractional scales a move of one physical
// pixel can leave its logical place as it was, and no move event comes. The window system's
// own notifications tell of every one.
void ShellWindow::watch_geometry() {
  QWindow* handle = windowHandle();
  if (!handle || (geometry_watch_ && watched_ == handle)) return;
  watched_ = handle;
  geometry_watch_ = std::make_unique<platform::GeometryWatch>(*handle, [this] {
    // Several notifications in one pass of the event loop make one check.
    if (move_check_pending_) return;
    move_check_pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          move_check_pending_ = false;
          tell_moved();
        },
        Qt::QueuedConnection);
  });
}

// Both Qt's move events and the window system's notifications come here; the page hears of
// each physical place once.
void ShellWindow::tell_moved() {
  const QPoint at = physical_outer_rect(*this).topLeft();
  if (told_position_ == at) return;
  told_position_ = at;
  app_.window_event(*this, WindowEvent{WindowEventKind::Moved});
  app_.emit_event(kWindowMovedEvent, {{"x", at.x()}, {"y", at.y()}}, label_);
}

void ShellWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  app_.window_event(*this, WindowEvent{WindowEventKind::Resized});
}

}  // namespace quorvane_lib
