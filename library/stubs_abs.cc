// Placeholder: answers with a clear error until this unit lands; delete this file then.
#include "library/commands.h"

namespace fh::library {
namespace {
Task<Reply> not_yet(const char* name) { co_return fail(std::string("command ") + name + " is not available yet"); }
}  // namespace

Task<Reply> fs_rename_path(std::string, std::string) { return not_yet("fs_rename_path"); }
Task<Reply> fs_stat_path(std::string) { return not_yet("fs_stat_path"); }
Task<Reply> fs_read_file_abs(std::string) { return not_yet("fs_read_file_abs"); }
Task<Reply> fs_read_binary_abs(std::string) { return not_yet("fs_read_binary_abs"); }

}  // namespace fh::library
