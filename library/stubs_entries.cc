// Placeholder: answers with a clear error until this unit lands; delete this file then.
#include "library/commands.h"

namespace fh::library {
namespace {
Task<Reply> not_yet(const char* name) { co_return fail(std::string("command ") + name + " is not available yet"); }
}  // namespace

Task<Reply> fs_create_file(FolderHandle, std::string) { return not_yet("fs_create_file"); }
Task<Reply> fs_create_folder(FolderHandle, std::string) { return not_yet("fs_create_folder"); }
Task<Reply> fs_rename_file(FolderHandle, std::string, std::string) { return not_yet("fs_rename_file"); }
Task<Reply> fs_move_file(FolderHandle, std::string, FolderHandle, std::string) { return not_yet("fs_move_file"); }
Task<Reply> fs_delete_file(FolderHandle, std::string) { return not_yet("fs_delete_file"); }

}  // namespace fh::library
