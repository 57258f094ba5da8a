// The in-process side of the page listing comparison (bench/table.py): the
// library's in-process listing (library::list_folder, the walk fs_list_files
// runs, into JSON values) and the JSON text of its result, called in a warm,
// long-running process and timed by that process's own clock, just as the
// page times its fs_list_files call.
//
//   list_inproc
//
// Reads one folder path per line from standard input; for each, lists it and
// writes "<milliseconds> <entries> <reply bytes>" (or "error <text>") on one
// line of standard output. Ends at the end of its input.
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "library/listing.h"
#include "library/storage_error.h"

int main() {
  std::string path;
  while (std::getline(std::cin, path)) {
    const auto t0 = std::chrono::steady_clock::now();
    auto list = fh::library::list_folder(path);
    if (!list) {
      std::printf("error %s\n", fh::library::storage_error_to_string(list.error()).c_str());
      std::fflush(stdout);
      continue;
    }
    const std::string text = boost::json::serialize(*list);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.3f %zu %zu\n", ms, list->as_array().size(), text.size());
    std::fflush(stdout);
  }
  return 0;
}
