// The largest single allocation of the test program since the last reset: the program's
// operator new notes every size.
#pragma once

#include <cstddef>

namespace ferlo::test {

void reset_largest_allocation();
size_t largest_allocation();

}  // namespace ferlo::test
