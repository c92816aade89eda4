// ASPRS class names, the text shown for a class, and classes parsed from user text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ferlo {

struct ClassName {
  uint8_t number;
  std::string_view name;
};

struct ClassAlias {
  std::string_view alias;
  uint8_t number;
};

// The ASPRS names of the LAS 1.4 classes 0 to 22. Prefix matches report the candidates in
// this order, so it is part of the behaviour.
inline constexpr std::array<ClassName, 23> CLASS_NAMES{{
    {0, "created, never classified"},
    {1, "unclassified"},
    {2, "ground"},
    {3, "low vegetation"},
    {4, "medium vegetation"},
    {5, "high vegetation"},
    {6, "building"},
    {7, "low point"},
    {8, "reserved (model key-point before LAS 1.4)"},
    {9, "water"},
    {10, "rail"},
    {11, "road surface"},
    {12, "reserved (overlap points before LAS 1.4)"},
    {13, "wire - guard"},
    {14, "wire - conductor"},
    {15, "transmission tower"},
    {16, "wire-structure connector"},
    {17, "bridge deck"},
    {18, "high noise"},
    {19, "overhead structure"},
    {20, "ignored ground"},
    {21, "snow"},
    {22, "temporal exclusion"},
}};

// Short words accepted exactly, before any prefix search ("noise" is the low point class,
// the one surveyors usually mean).
inline constexpr std::array<ClassAlias, 12> CLASS_ALIASES{{
    {"noise", 7},
    {"low noise", 7},
    {"veg", 5},
    {"vegetation", 5},
    {"low veg", 3},
    {"med veg", 4},
    {"medium veg", 4},
    {"high veg", 5},
    {"road", 11},
    {"bridge", 17},
    {"tower", 15},
    {"never classified", 0},
}};

// "2 (ground)", "40 (reserved)", "200 (user defined)".
std::string class_label(uint8_t c);

// The label of each entry, in order.
std::vector<std::string> class_labels(std::span<const ClassName> entries);

// One class from a number 0-255 or a name, alias or unambiguous name prefix (any case,
// white space around it ignored).
Result<uint8_t> parse_class(std::string_view text);

// Classes separated by "," or ";", without repeats, in first-seen order; none when the
// text names no class (every class).
Result<std::optional<std::vector<uint8_t>>> parse_class_list(std::string_view text);

}  // namespace ferlo
