#include "shell/physical_pixels.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <vector>

namespace quorvane_lib {

namespace {

// Qt's own rounding of a scaled length.
int scaled(int length, double scale) { return qRound(length * scale); }

// The logical coordinate that lands nearest the physical one on one axis.
int logical_axis(int physical, int origin, double scale) {
  const int guess = origin + qRound((physical - origin) / scale);
  int best = guess;
  for (int candidate : {guess - 1, guess + 1}) {
    const int miss = std::abs(origin + scaled(candidate - origin, scale) - physical);
    if (miss < std::abs(origin + scaled(best - origin, scale) - physical)) best = candidate;
  }
  return best;
}

// The screen Qt moves a window to when its logical geometry becomes `rect` while it is on
// `current`: the one holding the centre, else the last it overlaps, else where it was.
std::size_t qt_screen_for(const QRect& rect, std::size_t current, std::span<const ScreenArea> screens) {
  const QPoint centre = rect.center();
  if (screens[current].logical.contains(centre)) return current;
  std::size_t fallback = current;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (screens[i].logical.contains(centre)) return i;
    if (screens[i].logical.intersects(rect)) fallback = i;
  }
  return fallback;
}

}  // namespace

QRect physical_area(const ScreenArea& s) { return QRect(s.logical.topLeft(), to_physical(s.logical.size(), s)); }

QPoint to_physical(const QPoint& logical, const ScreenArea& s) {
  const QPoint o = s.logical.topLeft();
  return o + QPoint(scaled(logical.x() - o.x(), s.scale), scaled(logical.y() - o.y(), s.scale));
}

QSize to_physical(const QSize& logical, const ScreenArea& s) {
  return QSize(scaled(logical.width(), s.scale), scaled(logical.height(), s.scale));
}

QPoint to_logical(const QPoint& physical, const ScreenArea& s) {
  const QPoint o = s.logical.topLeft();
  return QPoint(logical_axis(physical.x(), o.x(), s.scale), logical_axis(physical.y(), o.y(), s.scale));
}

std::size_t placement_screen(const QPoint& physical, const QSize& logical_size, std::span<const ScreenArea> screens,
                             std::size_t preferred) {
  if (screens.empty()) return 0;
  if (preferred >= screens.size()) preferred = 0;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < screens.size(); ++i)
    if (physical_area(screens[i]).contains(physical)) order.push_back(i);
  order.push_back(preferred);
  for (std::size_t i = 0; i < screens.size(); ++i) order.push_back(i);
  for (std::size_t candidate : order) {
    const QRect rect(to_logical(physical, screens[candidate]), logical_size);
    if (qt_screen_for(rect, candidate, screens) == candidate) return candidate;
  }
  return order.front();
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
  const QRect frame = w.frameGeometry();
  const QScreen* s = screen_of(w);
  if (!s) return frame;
  const ScreenArea area = area_of(*s);
  return QRect(to_physical(frame.topLeft(), area), to_physical(frame.size(), area));
}

QSize physical_inner_size(const QWidget& w) {
  const QScreen* s = screen_of(w);
  return s ? to_physical(w.size(), area_of(*s)) : w.size();
}

void move_to_physical(QWidget& w, const QPoint& physical, const QScreen* near) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) {
    w.move(physical);
    return;
  }
  if (!near) near = screen_of(w);
  std::vector<ScreenArea> areas;
  std::size_t preferred = 0;
  for (qsizetype i = 0; i < screens.size(); ++i) {
    areas.push_back(area_of(*screens[i]));
    if (screens[i] == near) preferred = static_cast<std::size_t>(i);
  }
  const std::size_t target = placement_screen(physical, w.frameGeometry().size(), areas, preferred);
  // Qt converts the new geometry through the window's screen; a window not created yet would
  // otherwise be converted through whichever screen it happens to be given at creation.
  if (screen_of(w) != screens[static_cast<qsizetype>(target)]) w.setScreen(screens[static_cast<qsizetype>(target)]);
  w.move(to_logical(physical, areas[target]));
}

}  // namespace quorvane_lib
