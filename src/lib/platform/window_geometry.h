#pragma once
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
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

// The frame a window manager announces around a client (left, right, top, bottom, as
// _NET_FRAME_EXTENTS lists them), or nothing when a side is no plausible thickness: the
// figures come from another program, and one past `kMaxFrameSide` is taken for a fault.
inline constexpr uint32_t kMaxFrameSide = 1024;
std::optional<QMargins> frame_from_extents(const std::array<uint32_t, 4>& extents);

// Calls `changed` on the event loop each time the window system reports that the window may
// have moved or changed size, in its own pixels: also for a move of one physical pixel, which
// Qt's scaled geometry does not always see. The caller reads the place itself
// (native_frame). Nothing is reported where the window system gives no such access.
class GeometryWatch {
 public:
  GeometryWatch(QWindow& window, std::function<void()> changed);
  ~GeometryWatch();
  GeometryWatch(const GeometryWatch&) = delete;
  GeometryWatch& operator=(const GeometryWatch&) = delete;

 private:
  struct Filter;
  std::unique_ptr<Filter> filter_;
};

}  // namespace quorvane_lib::platform
