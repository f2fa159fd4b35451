#include "platform/window_geometry.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvane_lib::platform {

namespace {

// Qt's own connection, so its event handling sees what we change.
xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_window_t native_id(const QWindow& w) { return w.handle() ? static_cast<xcb_window_t>(w.winId()) : XCB_NONE; }

xcb_atom_t frame_extents_atom(xcb_connection_t* c) {
  static const char kName[] = "_NET_FRAME_EXTENTS";
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The frame a window manager drew around the client, as it announces it (left, right, top, bottom).
std::optional<QMargins> announced_frame(xcb_connection_t* c, xcb_window_t id) {
  static const xcb_atom_t atom = frame_extents_atom(c);
  if (atom == XCB_ATOM_NONE) return std::nullopt;
  Reply<xcb_get_property_reply_t> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, id, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 16) return std::nullopt;
  std::array<uint32_t, 4> v{};
  std::memcpy(v.data(), xcb_get_property_value(r.get()), sizeof v);
  return frame_from_extents(v);
}

// The window's topmost ancestor below the root: a reparenting window manager's frame, or the
// window itself. Bounded, as the tree comes from another program.
xcb_window_t frame_window(xcb_connection_t* c, xcb_window_t id) {
  xcb_window_t w = id;
  for (int depth = 0; depth < 16; ++depth) {
    Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!t || t->parent == XCB_NONE || t->parent == t->root) return w;
    w = t->parent;
  }
  return id;
}

std::optional<QRect> root_rect(xcb_connection_t* c, xcb_window_t id) {
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
  if (!g) return std::nullopt;
  Reply<xcb_translate_coordinates_reply_t> at(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, g->root, 0, 0), nullptr));
  if (!at) return std::nullopt;
  return QRect(at->dst_x, at->dst_y, g->width, g->height);
}

}  // namespace

std::optional<QMargins> frame_from_extents(const std::array<uint32_t, 4>& v) {
  for (const uint32_t side : v)
    if (side > kMaxFrameSide) return std::nullopt;
  return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
}

std::optional<NativeFrame> native_frame(const QWindow& window) {
  xcb_connection_t* c = connection();
  const xcb_window_t id = native_id(window);
  if (!c || id == XCB_NONE) return std::nullopt;
  const std::optional<QRect> inner = root_rect(c, id);
  if (!inner) return std::nullopt;
  if (const std::optional<QMargins> m = announced_frame(c, id)) return NativeFrame{inner->marginsAdded(*m), *inner};
  const xcb_window_t frame = frame_window(c, id);
  const std::optional<QRect> outer = frame == id ? inner : root_rect(c, frame);
  return NativeFrame{outer.value_or(*inner), *inner};
}

bool place_native(const QWindow& window, const QPoint& outer_top_left, std::optional<QSize> inner_size) {
  xcb_connection_t* c = connection();
  const std::optional<NativeFrame> now = native_frame(window);
  if (!c || !now) return false;
  // The request names the client area's corner; the frame keeps its thickness.
  const QPoint client = outer_top_left + (now->inner.topLeft() - now->outer.topLeft());
  uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
  uint32_t values[4] = {static_cast<uint32_t>(client.x()), static_cast<uint32_t>(client.y()), 0, 0};
  if (inner_size) {
    mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    values[2] = static_cast<uint32_t>(qMax(1, inner_size->width()));
    values[3] = static_cast<uint32_t>(qMax(1, inner_size->height()));
  }
  xcb_configure_window(c, native_id(window), mask, values);
  xcb_flush(c);
  return true;
}

// Qt's own connection hands every event to the application's native filters first. A client
// hears of its moves in ConfigureNotify: a real one when it is configured itself (relative to a
// window manager's frame when it has one), a synthetic one from the window manager when its
// frame moves. Either way the figures are read again from the window system, as a whole.
struct GeometryWatch::Filter : QAbstractNativeEventFilter {
  QPointer<QWindow> window;
  std::function<void()> changed;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !window || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_CONFIGURE_NOTIFY) return false;
    const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
    if (configure->window == XCB_NONE || configure->window != native_id(*window)) return false;
    changed();
    return false;
  }
};

GeometryWatch::GeometryWatch(QWindow& window, std::function<void()> changed) {
  if (!connection()) return;
  filter_ = std::make_unique<Filter>();
  filter_->window = &window;
  filter_->changed = std::move(changed);
  QCoreApplication::instance()->installNativeEventFilter(filter_.get());
}

GeometryWatch::~GeometryWatch() {
  if (filter_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(filter_.get());
}

}  // namespace quorvane_lib::platform
