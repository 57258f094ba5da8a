// GRef<T>: the one owner of a GLib/GObject reference or GLib allocation.
// Move-only; the destructor drops what it holds with the release function of
// T's kind: g_object_unref for GObject types, g_bytes_unref, g_variant_unref,
// g_source_unref, g_error_free, and g_free for gchar/guchar strings. A kind
// not listed here is taken to be a GObject; backends add their own boxed
// types (see platform/gtk/gobject_ref.h). GLib only, no toolkit headers.
//
// Thread-safety: a GRef is as thread-safe as what it holds; the GRef itself
// must not be used from two threads at once. `release()` hands the reference
// over to the caller (say to whom at the call site).
#pragma once

#include <glib-object.h>

#include <string>
#include <utility>

namespace fh::platform {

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
struct GUnref<GSource> {
  static void unref(GSource* p) { g_source_unref(p); }
};
template <>
struct GUnref<GError> {
  static void unref(GError* p) { g_error_free(p); }
};
template <>
struct GUnref<gchar> {
  static void unref(gchar* p) { g_free(p); }
};
template <>
struct GUnref<guchar> {
  static void unref(guchar* p) { g_free(p); }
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
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference over to the caller.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) {
    if (p_) GUnref<T>::unref(p_);
    p_ = p;
  }
  // For out-parameters (`GError** error`, `gchar** name`): drops what is held
  // and lets the callee store a new one here.
  T** out() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// An owned, NUL-terminated GLib string (freed with g_free).
using GCharPtr = GRef<gchar>;

// The text of `error` (or "unknown error" when there is none).
inline std::string error_message(const GRef<GError>& error) {
  return error && error->message ? error->message : "unknown error";
}

}  // namespace fh::platform
