/*
 * Pins how typed text becomes class numbers and how class numbers become labels. Two tables drive
 * the parsers, one for a single class and one for a list, and each row gives either the expected
 * value or the complete error message. The list table reuses the single parser's error texts, so a
 * change of wording there shows up in both. The label tests cover the opposite direction,
 * including numbers without a name of their own.
 */
#include "classes/classes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ferlo {
namespace {

struct ClassCase {
  std::string text;
  // An int, because -1 must lie outside the 0 to 255 that a uint8_t can hold.
  int expected;  // the class, or -1 when the text must fail with `message`
  std::string message;
};

// Starts with a space because the typed text, already trimmed, is put in front of it.
const char* kNotAName =
    " is not a class name or number. Try a number 0-255, or one of: ground, unclassified, "
    "building, water, road, low vegetation, medium vegetation, high vegetation, noise";
// The wording is fixed: typing "All" also yields a message that quotes "any".
const char* kAny = "\"any\" is not one class; leave the field blank for any class";

// A complete name or alias wins over partial matches: "vegetation" gives 5 although three class
// names contain it. Otherwise a part of a name will do if it fits one class, so "roa" gives 11 but
// "wire" fits 13, 14 and 16 and is refused. Text made of digits and signs is judged as a number,
// hence the different errors for "1-2" and "1e3". Messages repeat the text trimmed but in its
// typed case.
std::vector<ClassCase> class_cases() {
  return {
      {"ground", 2, ""},
      {"  ground\t", 2, ""},
      {"GROUND", 2, ""},
      {"2", 2, ""},
      {"+2", 2, ""},
      {"002", 2, ""},
      {"0", 0, ""},
      {"255", 255, ""},
      {"\u00a0\u3000building\u2003", 6, ""},  // Unicode spaces around the word
      {"road", 11, ""},
      {"roa", 11, ""},
      {"rail", 10, ""},
      {"noise", 7, ""},
      {"Low Noise", 7, ""},
      {"high noise", 18, ""},
      {"veg", 5, ""},
      {"vegetation", 5, ""},
      {"low veg", 3, ""},
      {"MED VEG", 4, ""},
      {"medium", 4, ""},
      {"bridge", 17, ""},
      {"BRIDGE DEC\u212a", 17, ""},  // the Kelvin sign lower-cases to "k"
      {"tower", 15, ""},
      {"never classified", 0, ""},
      {"created", 0, ""},
      {"wire - g", 13, ""},
      {"reserved (overlap points before las 1.4)", 12, ""},
      {"", -1, "a class cannot be blank"},
      {" \t\n", -1, "a class cannot be blank"},
      {"256", -1, "256 is not a class number: they run 0 to 255"},
      {" -1 ", -1, "-1 is not a class number: they run 0 to 255"},
      {"+", -1, "+ is not a class number: they run 0 to 255"},
      {"1-2", -1, "1-2 is not a class number: they run 0 to 255"},
      {"1e3", -1, std::string("1e3") + kNotAName},
      {"Gravel", -1, std::string("Gravel") + kNotAName},
      {"reserved (model key-point before LAS 1.4)x", -1,
       std::string("reserved (model key-point before LAS 1.4)x") + kNotAName},
      {"All", -1, kAny},
      {"any", -1, kAny},
      {" low ", -1,
       "low matches 2 classes: 3 (low vegetation), 7 (low point). Be more specific, or give "
       "the number."},
      {"High", -1,
       "High matches 2 classes: 5 (high vegetation), 18 (high noise). Be more specific, or give "
       "the number."},
      {"wire", -1,
       "wire matches 3 classes: 13 (wire - guard), 14 (wire - conductor), 16 (wire-structure "
       "connector). Be more specific, or give the number."},
      {"reserved", -1,
       "reserved matches 2 classes: 8 (reserved (model key-point before LAS 1.4)), 12 (reserved "
       "(overlap points before LAS 1.4)). Be more specific, or give the number."},
  };
}

TEST(ParseClass, TableOfCases) {
  for (const ClassCase& c : class_cases()) {
    // The brackets make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE("text: [" + c.text + "]");
    const Result<uint8_t> r = parse_class(c.text);
    if (c.expected >= 0) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      // Without the cast a uint8_t would be printed as a character. The value is read only when
      // the assertion fails, that is, when there is one.
      ASSERT_FALSE(r.ok()) << int(*r);
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

// Guards the tables themselves: an entry added with a text that already belongs to another number
// would fail here, as would a full name lost among partial matches.
TEST(ParseClass, EveryNameAndEveryAliasParsesBack) {
  for (const ClassName& e : CLASS_NAMES) EXPECT_EQ(*parse_class(e.name), e.number) << e.name;
  for (const ClassAlias& a : CLASS_ALIASES) EXPECT_EQ(*parse_class(a.alias), a.number) << a.alias;
}

// Checks both sides of each boundary: names end at 22, 23 to 63 are reserved, and 64 to 255 are
// user defined.
TEST(ClassLabel, NamedReservedAndUserDefined) {
  EXPECT_EQ(class_label(0), "0 (created, never classified)");
  EXPECT_EQ(class_label(2), "2 (ground)");
  EXPECT_EQ(class_label(22), "22 (temporal exclusion)");
  EXPECT_EQ(class_label(23), "23 (reserved)");
  EXPECT_EQ(class_label(63), "63 (reserved)");
  EXPECT_EQ(class_label(64), "64 (user defined)");
  EXPECT_EQ(class_label(255), "255 (user defined)");
}

TEST(ClassLabels, FollowTheEntriesInOrder) {
  const std::vector<std::string> all = class_labels(CLASS_NAMES);
  // One entry for each number from 0 to 22, which lets the lines below index the table by class
  // number.
  ASSERT_EQ(all.size(), 23u);
  EXPECT_EQ(all[7], "7 (low point)");
  // Given in descending order, so a version that sorted by number would fail.
  const std::vector<ClassName> some{CLASS_NAMES[18], CLASS_NAMES[2]};
  EXPECT_EQ(class_labels(some), (std::vector<std::string>{"18 (high noise)", "2 (ground)"}));
}

struct ListCase {
  std::string text;
  // Empty means the text named no class at all, which stands for any class; it is not the same as
  // a list with no elements.
  std::optional<std::vector<uint8_t>> expected;
  std::string message;  // non-empty when the text must fail
};

TEST(ParseClassList, TableOfCases) {
  using L = std::vector<uint8_t>;
  // Commas and semicolons both separate, blank items are skipped, and repeats are dropped in order
  // of first appearance: "2, 6;2,,ground" reads 2, 6, 2, blank, 2 and leaves {2, 6}. The first bad
  // item decides the error, so swapping "any" and "300" changes the message.
  const std::vector<ListCase> cases = {
      {"2, 6;2,,ground", L{2, 6}, ""},
      {"building;ground", L{6, 2}, ""},
      {"  7  ", L{7}, ""},
      {"", std::nullopt, ""},
      {" , ;; ,\t", std::nullopt, ""},
      {"2, any, 300", std::nullopt, kAny},
      {"2, 300, any", std::nullopt, "300 is not a class number: they run 0 to 255"},
      {"ground, low", std::nullopt,
       "low matches 2 classes: 3 (low vegetation), 7 (low point). Be more specific, or give "
       "the number."},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE("text: [" + c.text + "]");
    const auto r = parse_class_list(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      // Compares optionals, so a blank text passes only if the result is empty too.
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.message);
    }
  }
}

}  // namespace
}  // namespace ferlo
