// GRef<T> for the GTK backend: the GLib owner (platform/base/gobject_ref.h)
// plus release functions for WebKit's boxed types (script message replies and
// user scripts). Main thread for GTK and WebKit objects.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/base/gobject_ref.h"

namespace fh::platform {

template <>
struct GUnref<WebKitScriptMessageReply> {
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
template <>
struct GUnref<WebKitUserScript> {
  static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};

}  // namespace fh::platform
