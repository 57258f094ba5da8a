// The main of every unit-test binary: GoogleTest's, except that a binary
// started as one of its own child roles (support/child_role.h) runs that role.
#include <gtest/gtest.h>

#include "tests/unit/support/child_role.h"

int main(int argc, char** argv) {
  if (const int status = fh::testing::run_child_role_if_asked(argc, argv); status >= 0) return status;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
