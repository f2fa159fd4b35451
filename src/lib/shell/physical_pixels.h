#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstddef>
#include <span>

class QScreen;
class QWidget;

namespace quorvane_lib {

// Physical pixels are the window system's own. Qt's window geometry is logical: each screen
// scales it by its own factor about its own top-left corner, which the two share. So a
// conversion needs the window's screen, not just a factor, and one screen's factor is wrong
// for a window on another.

// One screen as Qt lays it out: its logical rectangle (whose top-left is also its physical
// origin) and its scale.
struct ScreenArea {
  QRect logical;
  double scale = 1.0;
};

QRect physical_area(const ScreenArea& screen);
QPoint to_physical(const QPoint& logical, const ScreenArea& screen);
QSize to_physical(const QSize& logical, const ScreenArea& screen);
// The logical point Qt turns into `physical` on this screen, or the nearest one when no
// whole logical point does (some physical points are unreachable at fractional scales).
QPoint to_logical(const QPoint& physical, const ScreenArea& screen);

// The screen Qt puts a top-level window on once its physical rectangle becomes `physical`,
// coming from screen `current`: the one holding its middle, else the last it overlaps, else
// where it was. It takes that screen's scale.
std::size_t settled_screen(const QRect& physical, std::size_t current, std::span<const ScreenArea> screens);

// To keep its logical inner size, a window moved to `physical` from screen `current` lands on
// `screen` with `inner` physical pixels.
struct Placement {
  std::size_t screen = 0;
  QSize inner;
};
Placement keep_logical_size(const QPoint& physical, const QSize& logical_inner, std::size_t current,
                            std::span<const ScreenArea> screens);

// The screen a window is on: its native window's, or for a window not created yet (which has
// no scale of its own) the screen its geometry lies on.
QScreen* screen_of(const QWidget& window);
ScreenArea area_of(const QScreen& screen);
double scale_of(const QWidget& window);

// A window's outer (frame) rectangle and inner size, in physical pixels: the window system's
// own figures where it gives them, else converted through the window's screen.
QRect physical_outer_rect(const QWidget& window);
QSize physical_inner_size(const QWidget& window);

// Puts the window's outer top-left corner on a physical point, keeping its logical size on
// whichever screen it lands.
void move_to_physical(QWidget& window, const QPoint& physical);

}  // namespace quorvane_lib
