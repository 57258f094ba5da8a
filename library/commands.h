// The document library's page commands as the dispatcher calls them: typed
// arguments already read, one reply (a JSON value or an error text).
#pragma once

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include <memory>
#include <optional>
#include <string>

#include "library/folder_handle.h"
#include "platform/core/app.h"
#include "platform/runtime/runtime.h"

namespace fh::library {

// A command's reply: the JSON value the page's call resolves with, or the
// error text it is rejected with.
using Reply = boost::system::result<boost::json::value, std::string>;
inline Reply ok(boost::json::value v) { return Reply(boost::system::in_place_value, std::move(v)); }
inline Reply fail(std::string text) { return Reply(boost::system::in_place_error, std::move(text)); }

// The reply of a command whose value is a long array kept as rows until it
// is sent (platform::ReplyRows), or the error text.
using RowsReply = boost::system::result<std::shared_ptr<const platform::ReplyRows>, std::string>;

using rt::Task;

Task<Reply> fs_register_folder(std::string path);
Task<RowsReply> fs_list_files(FolderHandle folder);

Task<Reply> fs_read_file(FolderHandle folder, std::string path);
Task<Reply> fs_write_file(FolderHandle folder, std::string path, std::string content);
Task<Reply> fs_compute_hash(std::string folder_path, std::string rel_path);

Task<Reply> fs_create_file(FolderHandle folder, std::string path);
Task<Reply> fs_create_folder(FolderHandle folder, std::string path);
Task<Reply> fs_rename_file(FolderHandle folder, std::string from, std::string to);
Task<Reply> fs_move_file(FolderHandle from_folder, std::string from_path, FolderHandle to_folder, std::string to_path);
Task<Reply> fs_delete_file(FolderHandle folder, std::string path);

Task<Reply> fs_rename_path(std::string from, std::string to);
Task<Reply> fs_stat_path(std::string path);
Task<Reply> fs_read_file_abs(std::string path);
Task<Reply> fs_read_binary_abs(std::string path);

Task<Reply> fs_watch_folder(platform::AppHandle app, std::string folder_id, std::string path);
Task<Reply> fs_unwatch_folder(platform::AppHandle app, std::string folder_id);

Task<Reply> render_markdown(std::string markdown, std::string format, std::optional<std::string> base_dir);

}  // namespace fh::library
