// Prints the key of every command the granted table allows, one a line, in
// table order: what end-to-end tests call "every granted key".
#include <cstdio>

#include "context/capability.h"

int main() {
  const auto authority = fh::context::build_command_authority();
  for (const auto& [key, grants] : authority.allowed()) std::printf("%s\n", key.c_str());
  return 0;
}
