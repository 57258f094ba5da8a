// Placeholder: answers with a clear error until this unit lands; delete this file then.
#include "library/commands.h"

namespace fh::library {
namespace {
Task<Reply> not_yet(const char* name) { co_return fail(std::string("command ") + name + " is not available yet"); }
}  // namespace

Task<Reply> fs_watch_folder(platform::AppHandle, std::string, std::string) { return not_yet("fs_watch_folder"); }
Task<Reply> fs_unwatch_folder(platform::AppHandle, std::string) { return not_yet("fs_unwatch_folder"); }

}  // namespace fh::library
