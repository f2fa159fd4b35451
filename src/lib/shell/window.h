#pragma once
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QWebEngineView;
class QWebEnginePage;
class QWebChannel;
class QMessageBox;

namespace quorvane_lib::platform {
class GeometryWatch;
}

namespace quorvane_lib {

class App;
class BridgeHost;
struct WindowSpec;

// Told to the window's own page when the window moves: its outer top-left corner {x, y} in
// physical pixels.
inline constexpr char kWindowMovedEvent[] = "window://moved";

// A top-level window holding one web view, known to the shell by its label.
class ShellWindow : public QWidget {
  Q_OBJECT
 public:
  ShellWindow(App& app, const WindowSpec& spec);
  ~ShellWindow() override;

  const std::string& label() const { return label_; }
  QWebEnginePage* page() const { return page_; }
  QWebEngineView* view() const { return view_; }
  BridgeHost* bridge() const { return bridge_; }
  bool decorated() const { return !(windowFlags() & Qt::FramelessWindowHint); }
  bool remembered() const { return remembered_; }

  // Window operations used by commands and hooks.
  void show_window();
  void focus_window();
  void set_min_logical(int w, int h);
  void set_max_logical(int w, int h);
  // Closes the window after its page's farewell (see App::close_after_farewell).
  void finish_close();

  // Takes the window off the shell at once (its label is free for a new window) and deletes it
  // from the event loop. A page dialog still open is refused first: the web engine's call
  // that opened it must return before its page goes.
  void destroy_later();

  // The page's confirmation and alert boxes, as the program's own dialog titled like the window.
  bool page_confirm(const QString& text);
  void page_alert(const QString& text);

  // Names the page has subscribed to through event.listen.
  std::multiset<std::string> listened;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  App& app_;
  std::string label_;
  QWebEngineView* view_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  BridgeHost* bridge_ = nullptr;
  bool remembered_ = true;
  QPointer<QMessageBox> dialog_;
  bool destroy_pending_ = false;
  // The page is saying goodbye before the window closes; then it has.
  bool farewell_pending_ = false;
  bool farewell_done_ = false;
  // Moves as the window system reports them, and the place last told to the page.
  std::unique_ptr<platform::GeometryWatch> geometry_watch_;
  QPointer<QWindow> watched_;
  bool move_check_pending_ = false;
  std::optional<QPoint> told_position_;

  bool run_page_dialog(const QString& text, bool confirm);
  void watch_geometry();
  void tell_moved();
};

}  // namespace quorvane_lib
