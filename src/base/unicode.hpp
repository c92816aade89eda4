// Unicode-aware text helpers for user text: white space, lower-casing, UTF-8 checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferlo {

// The text without leading and trailing Unicode white space. Bytes that are not UTF-8
// count as ordinary (non-blank) characters.
std::string_view trim_unicode_white(std::string_view s);

// The full Unicode lower-case mapping (not only A to Z); invalid bytes become U+FFFD.
std::string unicode_lower(std::string_view s);

// The words of a text split at runs of Unicode white space; no empty words.
std::vector<std::string_view> split_unicode_white(std::string_view s);

bool is_valid_utf8(std::string_view s);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace ferlo
