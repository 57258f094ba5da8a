// A fresh temporary folder for one test, removed with everything in it when
// the test ends.
#pragma once

#include <string>
#include <string_view>

namespace fh::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string operator/(std::string_view rel) const;
  // Writes `content` to `rel`, creating its parent folders; returns the full path.
  std::string write(std::string_view rel, std::string_view content, bool executable = false) const;
  // Creates the folder `rel` and its parents; returns the full path.
  std::string mkdirs(std::string_view rel) const;

 private:
  std::string path_;
};

}  // namespace fh::testing
