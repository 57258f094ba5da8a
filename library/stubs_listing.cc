// Placeholder: answers with a clear error until this unit lands; delete this file then.
#include "library/commands.h"

namespace fh::library {
namespace {
Task<Reply> not_yet(const char* name) { co_return fail(std::string("command ") + name + " is not available yet"); }
}  // namespace

Task<Reply> fs_register_folder(std::string) { return not_yet("fs_register_folder"); }
Task<Reply> fs_list_files(FolderHandle) { return not_yet("fs_list_files"); }

}  // namespace fh::library
