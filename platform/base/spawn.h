// Starting a child process that lives no longer than this process and gets
// nothing of it but what it is given.
//
// Every child started here:
//   - asks the kernel for SIGKILL when its parent goes (PR_SET_PDEATHSIG),
//     and ends at once when its parent is gone before that was armed. The
//     kernel ties that signal to the *thread* that started the child, so
//     every child is started by one thread of this module that is never
//     ended: the signal comes when the process ends, and only then;
//   - has the chosen descriptors as its standard streams and no other
//     descriptor of ours, whether close-on-exec or not (everything from 3 up
//     is closed in the child before exec);
//   - starts with no signal blocked, SIGPIPE at its default action, and
//     every other signal ignored here still ignored (as posix_spawn does).
//
// The child is made with clone(CLONE_VM | CLONE_VFORK) and runs only system
// calls between clone and exec; a failure there, exec's included, comes back
// as its errno and the child is reaped before the call returns.
#pragma once

#include <sys/types.h>

#include <array>
#include <boost/system/result.hpp>
#include <optional>
#include <string>
#include <vector>

namespace fh {

struct ProcessOptions {
  // The paths tried in order, the way execvp tries the folders of PATH: the
  // next one is tried after ENOENT, ENOTDIR or EACCES; the last error counts,
  // except that ENOENT after an EACCES gives EACCES. One entry for a program
  // named by its path.
  std::vector<std::string> programs;
  std::vector<std::string> argv;  // argv[0] included
  // "NAME=value" entries; this process's own environment when absent.
  std::optional<std::vector<std::string>> environment;
  // The descriptors that become the child's standard input, output and
  // error; -1 leaves that stream inherited. Any descriptor may be given
  // (close-on-exec or not, below 3 or not).
  std::array<int, 3> stdio = {-1, -1, -1};
  // The child's working directory; this process's own when absent. A chdir
  // failure is the spawn's error.
  std::optional<std::string> cwd;
};

// Starts the child; its pid (the caller reaps it), or the errno of the step
// that failed (nothing is left running then). Blocks until the child has
// called exec or failed. Thread-safe.
boost::system::result<pid_t, int> spawn_process(const ProcessOptions& options);

// The programs a bare name is looked up as: each folder of `path_value` (a
// PATH value; an empty folder is "."), joined with `name`. A name holding
// "/" is the one program itself.
std::vector<std::string> search_path_programs(const std::string& name, const std::string& path_value);

}  // namespace fh
