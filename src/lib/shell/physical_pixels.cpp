/*
 * Converts between Qt's logical geometry and physical pixels, and places a window at a physical
 * point with its logical size kept. The conversions and the choice of screen work on plain
 * ScreenArea values; the functions that take a widget fill those from Qt's screens. They ask the
 * platform layer first and convert only when it gives no answer. move_to_physical joins both
 * halves: it collects the areas, lets keep_logical_size pick screen and size, then places the
 * window.
 */
#include "shell/physical_pixels.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/window_geometry.h"

namespace quorvane_lib {

namespace {

// Qt's own rounding of a scaled length.
int scaled(int length, double scale) { return qRound(length * scale); }

// The logical coordinate that lands nearest the physical one on one axis.
int logical_axis(int physical, int origin, double scale) {
  // Rounding can make the plain division miss, so both neighbours are tried through the forward
  // conversion. At scale 1.5 and origin 0, physical 4 gives guess 3, which lands on 5, while 2
  // lands on 3; on such a tie the guess stays.
  const int guess = origin + qRound((physical - origin) / scale);
  int best = guess;
  for (int candidate : {guess - 1, guess + 1}) {
    const int miss = std::abs(origin + scaled(candidate - origin, scale) - physical);
    if (miss < std::abs(origin + scaled(best - origin, scale) - physical)) best = candidate;
  }
  return best;
}

}  // namespace

QRect physical_area(const ScreenArea& s) { return QRect(s.logical.topLeft(), to_physical(s.logical.size(), s)); }

QPoint to_physical(const QPoint& logical, const ScreenArea& s) {
  const QPoint o = s.logical.topLeft();
  // Only the offset from the screen's corner is scaled: with origin 1920 and scale 1.5, x 2020
  // becomes 1920 + 150 = 2070.
  return o + QPoint(scaled(logical.x() - o.x(), s.scale), scaled(logical.y() - o.y(), s.scale));
}

QSize to_physical(const QSize& logical, const ScreenArea& s) {
  return QSize(scaled(logical.width(), s.scale), scaled(logical.height(), s.scale));
}

QPoint to_logical(const QPoint& physical, const ScreenArea& s) {
  const QPoint o = s.logical.topLeft();
  return QPoint(logical_axis(physical.x(), o.x(), s.scale), logical_axis(physical.y(), o.y(), s.scale));
}

std::size_t settled_screen(const QRect& physical, std::size_t current, std::span<const ScreenArea> screens) {
  const QPoint centre = physical.center();
  // Needs a valid current; keep_logical_size makes sure of that before calling.
  if (physical_area(screens[current]).contains(centre)) return current;
  std::size_t fallback = current;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (physical_area(screens[i]).contains(centre)) return i;
    if (physical_area(screens[i]).intersects(physical)) fallback = i;
  }
  return fallback;
}

Placement keep_logical_size(const QPoint& physical, const QSize& logical_inner, std::size_t current,
                            std::span<const ScreenArea> screens) {
  // With no screens there is no scale to apply, and index 0 refers to nothing.
  if (screens.empty()) return Placement{0, logical_inner};
  if (current >= screens.size()) current = 0;
  // The screen whose scale gives a size that keeps the window on that same screen.
  std::vector<std::size_t> order{current};
  // The current screen is tried first, so the window stays there if it can; meeting it again in
  // the loop changes nothing.
  for (std::size_t i = 0; i < screens.size(); ++i) order.push_back(i);
  for (std::size_t candidate : order) {
    // Size depends on the screen's scale and the screen on the size, so a candidate must confirm
    // itself. Take a 1000-pixel-wide screen at scale 1 with one at scale 2 to its right: a window
    // 400 wide at x 850 has its middle at 1049, on the second screen, so the first fails. At 800
    // wide the middle is 1249, and the second holds.
    const QSize inner = to_physical(logical_inner, screens[candidate]);
    if (settled_screen(QRect(physical, inner), current, screens) == candidate) return Placement{candidate, inner};
  }
  // No screen confirms itself, so the current scale sets the size.
  const QSize here = to_physical(logical_inner, screens[current]);
  return Placement{settled_screen(QRect(physical, here), current, screens), here};
}

QScreen* screen_of(const QWidget& w) {
  if (const QWindow* h = w.windowHandle(); h && h->screen()) return h->screen();
  return w.screen();
}

ScreenArea area_of(const QScreen& s) { return ScreenArea{s.geometry(), s.devicePixelRatio()}; }

double scale_of(const QWidget& w) {
  const QScreen* s = screen_of(w);
  return s ? s->devicePixelRatio() : 1.0;
}

QRect physical_outer_rect(const QWidget& w) {
  if (const QWindow* h = w.windowHandle())
    if (const auto native = platform::native_frame(*h)) return native->outer;
  const QRect frame = w.frameGeometry();
  const QScreen* s = screen_of(w);
  // Without a screen the logical figures are returned unscaled.
  if (!s) return frame;
  const ScreenArea area = area_of(*s);
  return QRect(to_physical(frame.topLeft(), area), to_physical(frame.size(), area));
}

QSize physical_inner_size(const QWidget& w) {
  if (const QWindow* h = w.windowHandle())
    if (const auto native = platform::native_frame(*h)) return native->inner.size();
  const QScreen* s = screen_of(w);
  return s ? to_physical(w.size(), area_of(*s)) : w.size();
}

void move_to_physical(QWidget& w, const QPoint& physical) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) {
    w.move(physical);
    return;
  }
  // A window not shown yet gets its native window now, so that it is placed before it appears.
  (void)w.winId();
  // Read after winId(), since screen_of prefers the native window's screen. If it is not in the
  // list, current stays 0.
  const QScreen* own = screen_of(w);
  std::vector<ScreenArea> areas;
  std::size_t current = 0;
  for (qsizetype i = 0; i < screens.size(); ++i) {
    areas.push_back(area_of(*screens[i]));
    if (screens[i] == own) current = static_cast<std::size_t>(i);
  }
  const Placement to = keep_logical_size(physical, w.size(), current, areas);
  // On its own screen it keeps its exact physical size, which its rounded logical one may miss.
  const std::optional<QSize> resize = to.screen == current ? std::nullopt : std::optional<QSize>(to.inner);
  if (const QWindow* h = w.windowHandle(); h && platform::place_native(*h, physical, resize)) return;
  // Without the window system's own coordinates: Qt's, through the screen the window lands on.
  QScreen* target = screens[static_cast<qsizetype>(to.screen)];
  if (own != target) w.setScreen(target);
  w.move(to_logical(physical, areas[to.screen]));
}

}  // namespace quorvane_lib
