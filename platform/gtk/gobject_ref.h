// GRef<T>: the one owner of a GLib/GObject reference in the GTK backend.
// Move-only; the destructor drops the reference with the unref function of
// T's kind (GObject types, GBytes, GVariant, and WebKit's boxed reply and
// user-script types). Main thread for GTK and WebKit objects; GBytes may be
// released anywhere.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace fh::platform::gtk {

template <class T>
struct GUnref {
  static void unref(T* p) { g_object_unref(p); }
};
template <>
struct GUnref<GBytes> {
  static void unref(GBytes* p) { g_bytes_unref(p); }
};
template <>
struct GUnref<GVariant> {
  static void unref(GVariant* p) { g_variant_unref(p); }
};
template <>
struct GUnref<WebKitScriptMessageReply> {
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
template <>
struct GUnref<WebKitUserScript> {
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};

template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}  // adopts a reference
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) {
    if (p_) GUnref<T>::unref(p_);
    p_ = p;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace fh::platform::gtk
