// The progress callback the graphical program passes to long operations.
#pragma once

#include <cstdint>
#include <functional>

namespace ferlo {

// Called with (done, total) between batches; returning false cancels the operation,
// which then fails with the text "cancelled".
using ProgressCallback = std::function<bool(uint64_t done, uint64_t total)>;

inline constexpr const char* kCancelledText = "cancelled";

}  // namespace ferlo
