// The program's own pages: the "fernhollow:" scheme, served from the
// application context's embedded files; and how a scheme's answer is made.
// Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "platform/core/app_core.h"

namespace fh::platform::gtk {

// Registers the scheme with `web` (secure, CORS-enabled); its requests are
// answered from `core`'s embedded files, which must outlive the context.
void register_app_scheme(WebKitWebContext* web, AppCore& core);

// Finishes `request` with `status` (and its `reason`), `content_type` and
// `body`, which `owner` keeps alive until the web engine lets go of it: not
// copied, and read by the engine in small pieces, each in a turn of the main
// loop of its own, so that other work goes on in between. `allow_origin`,
// when given, may read the response, which is not to be cached. Main thread.
void finish_with_bytes(WebKitURISchemeRequest* request, int status, const char* reason, const char* content_type,
                       std::string_view body, std::shared_ptr<const void> owner, const char* allow_origin = nullptr);

}  // namespace fh::platform::gtk
