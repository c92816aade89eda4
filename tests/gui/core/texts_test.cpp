// Path texts by the Windows rules, default output names, and the notices table.
#include <gtest/gtest.h>

#include "bin/gui/about.hpp"
#include "bin/gui/path_text.hpp"
#include "support/print.hpp"

namespace ferlo::gui {
namespace {

TEST(PathText, DefaultOutputNames) {
  struct Case {
    // UTF-16 literals keep the table short; they become QString only in the loop.
    const char16_t* input;
    const char16_t* suffix;
    const char16_t* ext;
    const char16_t* expect;
  };
  // The last extension gives way to "_", the suffix and the new extension, and the folder part
  // keeps its separators as typed, even mixed ones. A leading dot starts a name, not an extension,
  // so ".hidden" stays whole. A trailing separator or "." is dropped, so "D:\scan\." gives
  // "D:\scan_adjusted.laz". A path without a name, such as "D:" or "/", gets the name "output".
  const Case cases[] = {
      {u"D:\\scan\\site.las", u"adjusted", u"laz", u"D:\\scan\\site_adjusted.laz"},
      {u"D:\\scan\\.hidden", u"thinned", u"laz", u"D:\\scan\\.hidden_thinned.laz"},
      {u"D:/scan/site.copc.laz", u"coloured", u"las", u"D:/scan/site.copc_coloured.las"},
      {u"/data/a.b.las", u"reprojected", u"laz", u"/data/a.b_reprojected.laz"},
      {u"site.las", u"adjusted", u"laz", u"site_adjusted.laz"},
      {u"site.", u"adjusted", u"laz", u"site_adjusted.laz"},
      {u"D:\\scan\\noext", u"adjusted", u"laz", u"D:\\scan\\noext_adjusted.laz"},
      {u"D:\\scan/mixed\\x.laz", u"adjusted", u"laz", u"D:\\scan/mixed\\x_adjusted.laz"},
      {u"D:\\scan\\sub\\", u"adjusted", u"laz", u"D:\\scan\\sub_adjusted.laz"},
      {u"D:\\scan\\..", u"adjusted", u"laz", u"D:\\scan\\.._adjusted.laz"},
      {u"D:\\scan\\.", u"adjusted", u"laz", u"D:\\scan_adjusted.laz"},
      {u"", u"adjusted", u"laz", u"output_adjusted.laz"},
      {u"D:", u"adjusted", u"laz", u"D:output_adjusted.laz"},
      {u"D:\\", u"adjusted", u"laz", u"D:\\output_adjusted.laz"},
      {u"/", u"adjusted", u"laz", u"/output_adjusted.laz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_output_name(QString::fromUtf16(c.input), QString::fromUtf16(c.suffix),
                                  QString::fromUtf16(c.ext)),
              QString::fromUtf16(c.expect))
        << QString::fromUtf16(c.input).toStdString();
  }
  // Only the last extension is removed: "b.tar.gz" gives "b.tar". A drive root has no last
  // component, so the result below is missing rather than empty.
  EXPECT_EQ(file_stem(u"C:\\a\\b.tar.gz"_qs), u"b.tar");
  EXPECT_EQ(last_component(u"C:\\a\\b\\"_qs), u"b"_qs);
  EXPECT_FALSE(last_component(u"C:\\"_qs));
}

TEST(PathText, ParentFoldersAndExtensions) {
  struct Parent {
    const char16_t* path;
    // A missing parent is not the same as an empty text, so callers can tell a bare file name from
    // a path with a folder.
    std::optional<QString> parent;
  };
  // The separator stays when the parent is a root ("/", "D:\") and goes otherwise. "D:site.las" is
  // relative to the drive's current folder, so its parent is "D:" without a backslash. Doubled and
  // trailing separators do not count as components.
  const Parent parents[] = {
      {u"D:\\scan\\site.las", u"D:\\scan"_qs},
      {u"/data/a/b.laz", u"/data/a"_qs},
      {u"/site.las", u"/"_qs},
      {u"D:\\site.las", u"D:\\"_qs},
      {u"D:site.las", u"D:"_qs},
      {u"scan//site.las", u"scan"_qs},
      {u"scan/sub/", u"scan"_qs},
      {u"site.las", std::nullopt},
      {u"", std::nullopt},
      {u"/", std::nullopt},
  };
  for (const Parent& c : parents) {
    EXPECT_EQ(parent_folder(QString::fromUtf16(c.path)), c.parent)
        << QString::fromUtf16(c.path).toStdString();
  }
  struct Ext {
    const char16_t* path;
    const char16_t* expect;
  };
  // A path without a file name to extend, such as "D:\" or one ending in "..", comes back
  // unchanged. A trailing separator is dropped first, so "dir/" becomes "dir.csv".
  const Ext exts[] = {{u"out", u"out.csv"},         {u"D:\\a\\b.laz", u"D:\\a\\b.csv"},
                      {u"a.b.laz", u"a.b.csv"},     {u".hidden", u".hidden.csv"},
                      {u"D:\\a\\..", u"D:\\a\\.."}, {u"D:\\", u"D:\\"},
                      {u"dir/", u"dir.csv"}};
  for (const Ext& c : exts) {
    EXPECT_EQ(with_extension(QString::fromUtf16(c.path), u"csv"_qs), QString::fromUtf16(c.expect))
        << QString::fromUtf16(c.path).toStdString();
  }
}

TEST(Notices, TheComponentsSectionInColumns) {
  // Rows called before and after lie outside the Components section and must not appear. Inside
  // it, the heading row and the dashes lack the backtick that opens a component's name, and the
  // indented row has one space too many before it. The fmt row has uneven spaces around its cells,
  // which are trimmed.
  const QString doc =
      u"# Notices\n| `before` | 1 | MIT |\n## Components\n\n| Component | Version | Licence |\n"
      "|---|---|---|\n| `Qt Quick` | 6.4.2 | LGPL-3.0-only |\n| `fmt`  |9.1.0| MIT |\n|  "
      "`indented` | 1 | MIT |\n"
      "| `short` | 1 |\n| `very-long-component-name-beyond-28` | 2021.8.0-long-version | "
      "Apache-2.0 |\n"
      "## Licence texts\n| `after` | 1 | MIT |\n"_qs;
  // The name is padded to 28 characters and the version to 12, with one space after each. Longer
  // texts are not cut but push the next column right. A row with too few cells is kept as it was
  // written.
  EXPECT_EQ(components_section(doc),
            u"Qt Quick                     6.4.2        LGPL-3.0-only\n"
            u"fmt                          9.1.0        MIT\n"
            u"| `short` | 1 |\n"
            u"very-long-component-name-beyond-28 2021.8.0-long-version Apache-2.0"_qs);
  // Without a Components heading the search starts at the top.
  EXPECT_EQ(components_section(u"| `a` | 1 | MIT |"_qs),
            u"a                            1            MIT"_qs);
  EXPECT_EQ(components_section(u"nothing here"_qs), u"");
}

TEST(Notices, TheProgramCarriesItsDocument) {
  // Runs the same function on the real document built into the program, so a change to its
  // headings or table layout shows up here.
  const QString table = components_section(notices_document());
  EXPECT_TRUE(table.startsWith(u"Qt Core                      6.4.2        LGPL-3.0-only\n"))
      << table.toStdString();
  // Every Qt module the desktop program links, then the others; no licence text.
  for (const char16_t* name :
       {u"Qt Gui ", u"Qt Widgets ", u"Qt Network ", u"Qt OpenGL ", u"Qt Qml ", u"Qt Qml Models ",
        u"Qt Qml Worker Script ", u"Qt Quick ", u"Qt Quick Layouts ", u"Qt Quick Controls ",
        u"Qt Quick Templates ", u"Qt Svg ", u"oneTBB "}) {
    // The line feed in front and the space at the end of each name match a whole entry: "Qt Qml "
    // is not satisfied by the row for "Qt Qml Models" alone only if its own row is there too.
    EXPECT_TRUE(table.contains(u'\n' + QString::fromUtf16(name)))
        << QString::fromUtf16(name).toStdString();
  }
  // No line feed follows the last row, so 16 of them mean 17 components. A component added to the
  // document needs this number raised.
  EXPECT_EQ(table.count(u'\n'), 16);
  // The document itself carries the licences' full texts.
  const QString doc = notices_document();
  for (const char16_t* title : {u"GNU LESSER GENERAL PUBLIC LICENSE", u"GNU GENERAL PUBLIC LICENSE",
                                u"GCC RUNTIME LIBRARY EXCEPTION", u"Apache License"}) {
    EXPECT_TRUE(doc.contains(QString::fromUtf16(title))) << QString::fromUtf16(title).toStdString();
  }
}

}  // namespace
}  // namespace ferlo::gui
