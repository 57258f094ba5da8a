// Placeholder: answers with a clear error until this unit lands; delete this file then.
#include "library/commands.h"

namespace fh::library {
namespace {
Task<Reply> not_yet(const char* name) { co_return fail(std::string("command ") + name + " is not available yet"); }
}  // namespace

Task<Reply> fs_read_file(FolderHandle, std::string) { return not_yet("fs_read_file"); }
Task<Reply> fs_write_file(FolderHandle, std::string, std::string) { return not_yet("fs_write_file"); }
Task<Reply> fs_compute_hash(std::string, std::string) { return not_yet("fs_compute_hash"); }

}  // namespace fh::library
