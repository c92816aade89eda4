// Splitting a Windows command line.
#include <gtest/gtest.h>

#include "main/winargs.hpp"

namespace ferlo::cli {
namespace {

// Checks the splitting of a UTF-16 command line into UTF-8 arguments, and the conversion beneath
// it. Each Case pairs a raw line with the exact arguments expected from it, so a new quoting rule
// needs only a new row in the table.
struct Case {
  std::u16string line;
  std::vector<std::string> args;
};

TEST(WindowsArguments, SplitByThePlatformRules) {
  // Backslashes are special only before a quote: a\\"b c" halves the pair and opens a quoted part,
  // giving a\b c, while a\"b gives a literal quote. In the program name a backslash never escapes,
  // so the quote in ferlo.exe\" opens a part that swallows the rest.
  const std::vector<Case> cases = {
      {u"ferlo.exe", {"ferlo.exe"}},
      {u"ferlo.exe height a.las b.las", {"ferlo.exe", "height", "a.las", "b.las"}},
      {u"ferlo.exe  a\t\tb  ", {"ferlo.exe", "a", "b"}},
      {u"\"C:\\Program Files\\ferlo.exe\" -V", {"C:\\Program Files\\ferlo.exe", "-V"}},
      {u"ferlo \"C:\\My Data\\site cloud.laz\" out.laz",
       {"ferlo", "C:\\My Data\\site cloud.laz", "out.laz"}},
      {u"ferlo C:\\data\\in.las", {"ferlo", "C:\\data\\in.las"}},
      {u"ferlo a\\\\b", {"ferlo", "a\\\\b"}},
      {u"ferlo a\\\"b", {"ferlo", "a\"b"}},
      {u"ferlo a\\\\\"b c\"", {"ferlo", "a\\b c"}},
      {u"ferlo a\\\\\\\"b", {"ferlo", "a\\\"b"}},
      {u"ferlo \"\" x", {"ferlo", "", "x"}},
      {u"ferlo \"a\"\"b\"", {"ferlo", "a\"b"}},
      {u"ferlo \"unterminated arg", {"ferlo", "unterminated arg"}},
      {u"ferlo \"C:\\dir\\\\\" next", {"ferlo", "C:\\dir\\", "next"}},
      {u"\"fer\"lo.exe a", {"ferlo.exe", "a"}},
      {u"c:\\tools\\ferlo.exe\\\" a", {"c:\\tools\\ferlo.exe\\ a"}},
      {u"ferlo \u0e44\u0e17\u0e22.laz", {"ferlo", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2.laz"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_windows_command_line(c.line, "C:\\ferlo.exe"), c.args);
  }
}

TEST(WindowsArguments, EmptyCommandLineGivesTheProgramPath) {
  EXPECT_EQ(split_windows_command_line(u"", "C:\\bin\\ferlo.exe"),
            (std::vector<std::string>{"C:\\bin\\ferlo.exe"}));
}

TEST(WindowsArguments, SurrogatesPairOrStayAsGeneralisedUtf8) {
  // U+1F600 is two UTF-16 units but must become one four-byte sequence.
  EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xED\xA0\x80");
}

}  // namespace
}  // namespace ferlo::cli
