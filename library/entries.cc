// fs_create_file, fs_create_folder, fs_rename_file, fs_move_file and
// fs_delete_file: changes beneath registered folders.
//
// Each command resolves its relative paths with safe_join against the
// handle's path, makes its existence checks on the worker, and hands every
// file operation to the blocking pool. Messages quote the relative argument
// as the page sent it.
//
// Two guards go beyond the plain check-then-act sequence:
// - a relative path that names the folder itself ("", ".", "./", ...) is
//   refused as the entry to rename, move or delete, so that the registered
//   folder is never taken away through them; as a destination it is an
//   existing entry like any other ("destination exists: ");
// - the act never replaces what the check did not see: files are created
//   exclusively and renames refuse an existing destination, so an entry that
//   appears between check and act gets the same message as the check.
#include <sys/stat.h>

#include <boost/json/value.hpp>
#include <cerrno>

#include "library/commands.h"
#include "library/file_ops.h"
#include "library/path_names.h"

namespace fh::library {
namespace {

using PathResult = boost::system::result<std::string, StorageError>;

Reply failed(const StorageError& e) { return fail(storage_error_to_string(e)); }

// `rel` placed under the folder. With `refuse_root`, a `rel` that names the
// folder itself is refused.
PathResult resolve(const FolderHandle& folder, const std::string& rel, bool refuse_root) {
  auto joined = safe_join(folder.path, rel);
  if (!joined) return joined.error();
  if (refuse_root && names_folder_root(rel))
    return StorageError::invalid_path("refusing to operate on the folder root: " + rel);
  return std::move(*joined);
}

StorageError destination_exists(const std::string& rel) {
  return StorageError::invalid_path("destination exists: " + rel);
}

Task<OpResult> create_parent_dirs(std::string path) {
  auto op = [parent = std::string(parent_path(path))] { return create_dirs(parent); };
  co_return co_await rt::on_blocking(std::move(op));
}

}  // namespace

Task<Reply> fs_create_file(FolderHandle folder, std::string path) {
  auto target = resolve(folder, path, false);
  if (!target) co_return failed(target.error());
  if (path_exists(*target)) co_return failed(StorageError::invalid_path("already exists: " + path));
  if (auto r = co_await create_parent_dirs(*target); !r) co_return failed(r.error());
  auto op = [t = *target] { return create_new_file(t); };
  auto made = co_await rt::on_blocking(std::move(op));
  if (!made) co_return failed(made.error());
  if (*made == Placement::target_exists) co_return failed(StorageError::invalid_path("already exists: " + path));
  co_return ok(nullptr);
}

Task<Reply> fs_create_folder(FolderHandle folder, std::string path) {
  auto target = resolve(folder, path, false);
  if (!target) co_return failed(target.error());
  auto op = [t = *target] { return create_dirs(t); };
  auto r = co_await rt::on_blocking(std::move(op));
  if (!r) co_return failed(r.error());
  co_return ok(nullptr);
}

Task<Reply> fs_rename_file(FolderHandle folder, std::string from, std::string to) {
  auto src = resolve(folder, from, true);
  if (!src) co_return failed(src.error());
  auto dst = resolve(folder, to, false);
  if (!dst) co_return failed(dst.error());
  if (!path_exists(*src)) co_return failed(StorageError::not_found(from));
  if (path_exists(*dst)) co_return failed(destination_exists(to));
  if (auto r = co_await create_parent_dirs(*dst); !r) co_return failed(r.error());
  auto op = [s = *src, d = *dst] { return rename_no_replace(s, d); };
  auto moved = co_await rt::on_blocking(std::move(op));
  if (!moved) co_return failed(moved.error());
  if (*moved == Placement::target_exists) co_return failed(destination_exists(to));
  co_return ok(nullptr);
}

Task<Reply> fs_move_file(FolderHandle from_folder, std::string from_path, FolderHandle to_folder, std::string to_path) {
  auto src = resolve(from_folder, from_path, true);
  if (!src) co_return failed(src.error());
  auto dst = resolve(to_folder, to_path, false);
  if (!dst) co_return failed(dst.error());
  if (!path_exists(*src)) co_return failed(StorageError::not_found(from_path));
  if (path_exists(*dst)) co_return failed(destination_exists(to_path));
  if (auto r = co_await create_parent_dirs(*dst); !r) co_return failed(r.error());

  auto rename_op = [s = *src, d = *dst] { return rename_no_replace(s, d); };
  auto moved = co_await rt::on_blocking(std::move(rename_op));
  if (moved && *moved == Placement::placed) co_return ok(nullptr);
  if (moved && *moved == Placement::target_exists) co_return failed(destination_exists(to_path));

  // The rename failed (another volume, for one): its error is dropped and
  // the entry is copied as a regular file, then the source removed.
  auto copy_op = [s = *src, d = *dst] { return copy_to_new_file(s, d); };
  auto copied = co_await rt::on_blocking(std::move(copy_op));
  if (!copied) co_return failed(copied.error());
  if (*copied == Placement::target_exists) co_return failed(destination_exists(to_path));
  auto remove_op = [s = *src] { return remove_file(s); };
  auto removed = co_await rt::on_blocking(std::move(remove_op));
  if (!removed) co_return failed(removed.error());
  co_return ok(nullptr);
}

Task<Reply> fs_delete_file(FolderHandle folder, std::string path) {
  auto target = resolve(folder, path, true);
  if (!target) co_return failed(target.error());
  if (!path_exists(*target)) co_return failed(StorageError::not_found(path));
  auto op = [t = *target]() -> OpResult {
    struct stat st;
    if (::stat(t.c_str(), &st) != 0) return StorageError::io(errno);
    // A folder, or a link to one: remove_tree takes a link away as a link.
    if (S_ISDIR(st.st_mode)) return remove_tree(t);
    return remove_file(t);
  };
  auto r = co_await rt::on_blocking(std::move(op));
  if (!r) co_return failed(r.error());
  co_return ok(nullptr);
}

}  // namespace fh::library
