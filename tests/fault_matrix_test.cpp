// docs/fault-matrix.md is what the fault matrix's runs give today.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fault-matrix/fault_matrix.h"

namespace {

TEST(FaultMatrix, DocumentIsCurrent) {
  std::ifstream in(FAULT_MATRIX_DOC);
  ASSERT_TRUE(in) << "cannot read " << FAULT_MATRIX_DOC;
  std::ostringstream checked_in;
  checked_in << in.rdbuf();
  EXPECT_EQ(fault_matrix::Generate(), checked_in.str())
      << FAULT_MATRIX_DOC << " is out of date: scripts/fault-matrix writes it anew";
}

} // namespace
