// A TempDir (fs_sandbox.h) with writers that create parent folders, for
// tests that lay out small trees: source checkouts, app folders, scripts.
#pragma once

#include <string>
#include <string_view>

#include "tests/unit/support/fs_sandbox.h"

namespace fh::testing {

class ScratchDir : public TempDir {
 public:
  // Writes `content` to `rel`, creating its parent folders; returns the full path.
  std::string write(std::string_view rel, std::string_view content, bool executable = false) const;
  // Creates the folder `rel` and its parents; returns the full path.
  std::string mkdirs(std::string_view rel) const;
};

}  // namespace fh::testing
