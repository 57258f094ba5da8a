// Markdown export through the renderer: the page's `render_markdown`
// command (declared in library/commands.h) and the pieces it is made of.
//
// The command starts the bundled `quarrystamp` next to the executable with
// the bundled `pandoc` path, feeds it the Markdown on standard input and
// answers {"data_b64": <its standard output in base64>}, or one error text.
//
// Thread-safety: every call is independent and keeps no state; several
// exports may run at once, each with its own renderer process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "library/commands.h"
#include "library/sidecar.h"

namespace fh::library {

// The renderer template for an export format: "minimal_" + format for the
// nine formats (html, pdf, docx, odt, latex, epub, rtf, plain, revealjs),
// matched exactly; nothing for any other text.
std::optional<std::string> template_for_format(std::string_view format);

// `render_markdown` with the sidecars looked up next to the executable that
// `exe` names instead of the running one. Looks both sidecars up afresh on
// every call. No runtime worker is held while the renderer's pipes or exit
// are not ready. A renderer given up on after it started (a failed write, a
// failed wait) is neither killed nor waited for by the call, but is reaped
// in the background once it exits.
Task<Reply> render_markdown_with(ExecutablePathSource exe, std::string markdown, std::string format,
                                 std::optional<std::string> base_dir);

}  // namespace fh::library
