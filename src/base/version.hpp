// The program's version text: the version line, and the generating software of the
// files it writes ("ferlo " and this text).
#pragma once

#include <string_view>

namespace ferlo {

inline constexpr std::string_view kVersionText = "1.0.1.171 (641adfd)";

}  // namespace ferlo
