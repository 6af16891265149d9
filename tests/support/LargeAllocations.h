#pragma once

#include <cstddef>

namespace marv::testing {

// Counts the allocations of at least kLargeAllocation bytes made through operator new in this
// process, so a test can tell whether a path allocates a picture-sized buffer per frame. Link
// marv_test_large_allocations into the test executable: it replaces the global operator new.
inline constexpr std::size_t kLargeAllocation = 512 * 1024;
std::size_t largeAllocations();

}  // namespace marv::testing
