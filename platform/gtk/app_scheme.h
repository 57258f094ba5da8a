// The program's own pages: the "fernhollow:" scheme, served from the
// application context's embedded files. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/core/app_core.h"

namespace fh::platform::gtk {

// Registers the scheme with `web` (secure, CORS-enabled); its requests are
// answered from `core`'s embedded files, which must outlive the context.
void register_app_scheme(WebKitWebContext* web, AppCore& core);

}  // namespace fh::platform::gtk
