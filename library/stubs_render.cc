// Placeholder: answers with a clear error until this unit lands; delete this file then.
#include "library/commands.h"

namespace fh::library {
namespace {
Task<Reply> not_yet(const char* name) { co_return fail(std::string("command ") + name + " is not available yet"); }
}  // namespace

Task<Reply> render_markdown(std::string, std::string, std::optional<std::string>) { return not_yet("render_markdown"); }

}  // namespace fh::library
