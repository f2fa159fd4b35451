#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QWindow;

namespace quorvane_lib::platform {

// A top-level window's place as the window system itself keeps it, in its own (physical)
// pixels: no trip through Qt's scaled coordinates, which cannot name every physical pixel
// at fractional scales. Empty where the window system gives no such access (then the caller
// goes through Qt), or for a window with no native window yet.
struct NativeFrame {
  QRect outer;  // frame included
  QRect inner;  // the client area
};
std::optional<NativeFrame> native_frame(const QWindow& window);

// Puts the window's outer top-left corner on `outer_top_left` and, when given, its client area
// to `inner_size`, in one request. The window must have its native window. False where the
// window system gives no such access.
bool place_native(const QWindow& window, const QPoint& outer_top_left, std::optional<QSize> inner_size);

}  // namespace quorvane_lib::platform
