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

// The screen to convert through when a window of `logical_size` is placed with its top-left
// corner at `physical`: one that Qt then keeps the window on (it picks the screen holding the
// window's centre). Tried first: the screen holding the point, then `preferred`, then the rest.
std::size_t placement_screen(const QPoint& physical, const QSize& logical_size, std::span<const ScreenArea> screens,
                             std::size_t preferred);

// The screen a window is on: its native window's, or for a window not created yet (which has
// no scale of its own) the screen its geometry lies on.
QScreen* screen_of(const QWidget& window);
ScreenArea area_of(const QScreen& screen);
double scale_of(const QWidget& window);

// A window's outer (frame) rectangle and inner size, in physical pixels.
QRect physical_outer_rect(const QWidget& window);
QSize physical_inner_size(const QWidget& window);

// Puts the window's outer top-left corner on a physical point, on whichever screen that is;
// `near` (else the window's own screen) is taken when the point lies on none.
void move_to_physical(QWidget& window, const QPoint& physical, const QScreen* near = nullptr);

}  // namespace quorvane_lib
