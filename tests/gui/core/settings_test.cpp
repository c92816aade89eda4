// settings.tsv in both directions, and the Settings dialog's fields.
#include "bin/gui/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/files.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/settings_dialog.hpp"
#include "support/fakes.hpp"
#include "support/print.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Makes a folder of its own for one test and deletes it with all its contents when the object goes
// out of scope, which also covers a test that a failed ASSERT ends early. The process id separates
// parallel runs, and the counter separates several homes within one run.
struct TempHome {
  fs::path path = fs::temp_directory_path() /
                  ("ferlo-gui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  TempHome() { fs::create_directories(path); }
  ~TempHome() { fs::remove_all(path); }
  static inline int counter = 0;
};

// Reads the raw bytes, since several tests compare files holding NUL bytes or bytes that are not
// UTF-8. A file that cannot be opened gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Pins the file format to the byte: a comment line, then each key, a tab and its value. An empty
// grid still gets its line, and the default CRS is written out by name.
TEST(SettingsFile, DefaultsAreWrittenExactly) {
  EXPECT_EQ(settings_file_text(GuiSettings{}),
            "# Ferlo settings. Delete a line to go back to its default.\n"
            "geoid\t\ncrs\tEPSG:32647\noutput_ext\tlaz\nthreads\t0\northo_ram_gb\t12\n"
            "thin_index_gb\t4\n");
  GuiSettings s;
  s.ortho_ram_gb = 0.5;
  // Small numbers are written as plain decimals, so 1e-7 becomes 0.0000001 and not an exponent.
  s.thin_index_gb = 1e-7;
  s.threads = 8;
  EXPECT_NE(settings_file_text(s).find("threads\t8\northo_ram_gb\t0.5\nthin_index_gb\t0.0000001\n"),
            std::string::npos);
}

TEST(SettingsFile, WindowsLinesCommentsAndOrderReadLikeTheSavedFile) {
  GuiSettings s;
  s.geoid = "D:\\grids\\tgm2017.gtx";
  s.crs = "EPSG:32648";
  s.output_ext = "las";
  s.threads = 6;
  s.ortho_ram_gb = 2.5;
  s.thin_index_gb = 8;
  // Writing and reading back must give equal settings before the hand-edited form below is
  // compared with the same values.
  EXPECT_EQ(parse_settings_text(settings_file_text(s)).settings, s);
  const std::string messy =
      "\r\n# a comment\r\n  thin_index_gb \t 8 \r\nthreads\t6\r\n\r\n   # indented comment\r\n"
      "output_ext\tLAS\r\ncrs\tEPSG:32648\r\northo_ram_gb\t2.5\r\ngeoid\tD:\\grids\\tgm2017."
      "gtx\r\n";
  // Blanks around keys and values, CRLF line ends, blank lines, indented comments, another order
  // and upper-case LAS all have to come to the same settings as the saved file.
  const LoadedSettings read = parse_settings_text(messy);
  EXPECT_EQ(read.settings, s);
  EXPECT_TRUE(read.threads_from_file);
}

// Each text is parsed on its own, so a refused value shows as the plain defaults. Why a line was
// refused is left to the later tests.
TEST(SettingsFile, EachValueIsTakenOnlyWhenValid) {
  struct Case {
    std::string line;
    GuiSettings expect;
  };
  // Gives the defaults with one change applied, so each case states only what its line should
  // alter.
  auto with = [](auto change) {
    GuiSettings s;
    change(s);
    return s;
  };
  // One leading dot is dropped and case is ignored for the format: ".LAS" gives las, but "..laz"
  // still has a dot left and is refused. Keys do match by case, so "Threads" sets nothing. "1e999"
  // is too large for a double. When a key comes twice the later valid line wins, here EPSG:2.
  const Case cases[] = {
      {"crs\t", GuiSettings{}},
      {"geoid\t", GuiSettings{}},
      {"geoid\t/g.gtx", with([](GuiSettings& s) { s.geoid = "/g.gtx"; })},
      {"output_ext\t.LAS", with([](GuiSettings& s) { s.output_ext = "las"; })},
      {"output_ext\t..laz", GuiSettings{}},
      {"output_ext\tzip", GuiSettings{}},
      {"output_ext\t.", GuiSettings{}},
      {"threads\t+8", with([](GuiSettings& s) { s.threads = 8; })},
      {"threads\t-1", GuiSettings{}},
      {"threads\t8 cores", GuiSettings{}},
      {"threads\t99999999999999999999", GuiSettings{}},
      {"threads 4", GuiSettings{}},
      {"ortho_ram_gb\t0", GuiSettings{}},
      {"ortho_ram_gb\t-2", GuiSettings{}},
      {"ortho_ram_gb\tinf", GuiSettings{}},
      {"ortho_ram_gb\tNaN", GuiSettings{}},
      {"ortho_ram_gb\t1e999", GuiSettings{}},
      {"ortho_ram_gb\t1e1", with([](GuiSettings& s) { s.ortho_ram_gb = 10; })},
      {"thin_index_gb\t+.5", with([](GuiSettings& s) { s.thin_index_gb = 0.5; })},
      {"thin_index_gb\t2 GB", GuiSettings{}},
      {"Threads\t3", GuiSettings{}},
      {"crs\tEPSG:1\ncrs\tEPSG:2", with([](GuiSettings& s) { s.crs = "EPSG:2"; })},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_settings_text(c.line).settings, c.expect) << c.line;
  // The flag tells whether a valid thread count was read, which the value cannot: "-1" is refused
  // and leaves the default 0, while a line with 0 gives the same number and does count.
  EXPECT_FALSE(parse_settings_text("threads\t-1").threads_from_file);
  EXPECT_TRUE(parse_settings_text("threads\t0").threads_from_file);
}

TEST(SettingsFile, SaveReplacesTheFileWhole) {
  TempHome home;
  test::FakeEnvironment env;
  env.vars["HOME"] = home.path.string();
  GuiSettings s;
  s.crs = "EPSG:4326";
  auto saved = save_settings(s, env);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path, home.path / ".ferlo" / "settings.tsv");
  // There was no earlier file, so nothing had to be kept aside.
  EXPECT_EQ(saved->kept, std::nullopt);
  EXPECT_EQ(read_text(saved->path), settings_file_text(s));
  s.crs = "EPSG:32647";
  // The file in place now reads whole, so this save replaces it and keeps no copy.
  ASSERT_TRUE(save_settings(s, env));
  EXPECT_EQ(read_text(saved->path), settings_file_text(s));
  // Nothing is left beside it.
  int entries = 0;
  // A single entry shows that the temporary file, settings.tsv.saving, is gone once the save is
  // done.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path / ".ferlo")) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(load_settings(env).settings, s);
  // USERPROFILE wins over HOME.
  env.vars["USERPROFILE"] = (home.path / "profile").string();
  // Only the path is asked for, so the profile folder does not have to exist.
  EXPECT_EQ(*settings_path(env), home.path / "profile" / ".ferlo" / "settings.tsv");
}

TEST(SettingsFile, FailuresSayWhatAndWhere) {
  test::FakeEnvironment nobody;
  auto saved = save_settings(GuiSettings{}, nobody);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "no home directory to save into");
  EXPECT_FALSE(geoid_folder_path(nobody));
  // Loading without a home is not an error: the program starts with the defaults, while saving has
  // to refuse.
  EXPECT_EQ(load_settings(nobody).settings, GuiSettings{});

  TempHome home;
  test::FakeEnvironment env;
  env.vars["HOME"] = home.path.string();
  { std::ofstream(home.path / ".ferlo"); }  // a file where the folder should be
  saved = save_settings(GuiSettings{}, env);
  ASSERT_FALSE(saved);
  // A result of 0 from rfind with start 0 means that the message begins with this path. The reason
  // after the colon is left open because its words are not fixed here.
  EXPECT_EQ(saved.error().rfind((home.path / ".ferlo").string() + ": ", 0), 0u) << saved.error();
}

// Every case carries the same two good values, EPSG:1 and 3 threads, around or beside the spoilt
// line. A parser that stopped at the first bad line, or reset what it had read, would fail here.
TEST(SettingsFile, ALineThatNoSettingCanTakeIsSkippedAndNamed) {
  struct Case {
    std::string text;
    GuiSettings expect;
    std::vector<std::string> skipped;
  };
  GuiSettings kept;
  kept.crs = "EPSG:1";
  kept.threads = 3;
  // Well over the limit of 32767 characters. The message counts the value alone: with its key and
  // tab the line would have 50004.
  const std::string long_crs(50000, 'x');
  // In the third case the refused crs comes after a good one, and EPSG:1 stays: a bad line does
  // not undo an earlier value. A grid of exactly 32767 characters is still taken, so the limit is
  // inclusive. The bytes C2 85 are valid UTF-8 for U+0085, so that line passes the text check and
  // is refused as a control character. In "geoid a b" the first tab ends the key and the second is
  // the one named.
  const Case cases[] = {
      // A Latin-1 byte spoils its own line, not the lines around it.
      {"crs\tEPSG:1\ngeoid\tD:\\r\xe9seau\nthreads\t3\n", kept, {"line 2 is not UTF-8 text"}},
      {"\xff\ncrs\tEPSG:1\r\nthreads\t3", kept, {"line 1 is not UTF-8 text"}},
      // A value longer than a field can show would never settle in it.
      {"crs\tEPSG:1\nthreads\t3\ncrs\t" + long_crs + "\n",
       kept,
       {"line 3 holds 50000 characters, more than the 32767 a field can show"}},
      {"geoid\t" + std::string(32767, 'g') + "\ncrs\tEPSG:1\nthreads\t3",
       [&] {
         GuiSettings s = kept;
         s.geoid = std::string(32767, 'g');
         return s;
       }(),
       {}},
      // A comment is never a setting, however long or whatever its bytes.
      {"# " + long_crs + "\ncrs\tEPSG:1\nthreads\t3", kept, {}},
      // A control character in a value is refused where it is read, not only at Save.
      {"crs\tEPSG:1\ngeoid\tD:\\grid" + std::string(1, '\0') + ".gtx\nthreads\t3\n",
       kept,
       {"line 2 holds the control character U+0000 in its value"}},
      {"crs\tEPSG:1\nthreads\t3\ncrs\tEPSG:\x1b[2J\n",
       kept,
       {"line 3 holds the control character U+001B in its value"}},
      {"geoid\ta\tb\ncrs\tEPSG:1\nthreads\t3\ngeoid\tx\x7fy\ngeoid\tx\xc2\x85y\n",
       kept,
       {"line 1 holds a tab in its value", "line 4 holds the control character U+007F in its value",
        "line 5 holds the control character U+0085 in its value"}},
  };
  for (const Case& c : cases) {
    const LoadedSettings read = parse_settings_text(c.text);
    // The texts run to 50000 characters, so only their first 40 go into a failure message.
    EXPECT_EQ(read.settings, c.expect) << c.text.substr(0, 40);
    EXPECT_EQ(read.skipped, c.skipped) << c.text.substr(0, 40);
    EXPECT_EQ(read.whole(), c.skipped.empty());
  }
}

// A line that sets nothing is named, whatever spoilt it, between good lines that stay in use;
// blank lines, comments and an empty crs (the default) are no loss and are not named.
TEST(SettingsFile, EveryLineThatSetsNothingIsNamed) {
  struct Case {
    std::string line;
    std::string why;
  };
  // The suffix s keeps the bytes after a NUL, where a plain literal would end. One literal is
  // split because the "e" after \xBF would be read as another hex digit. Invisible characters are
  // looked for before the key is looked up, so "crs" with U+001B is not called unknown, and
  // without a tab the message cannot say "in its key". An unknown key of 100 letters is cut to 60
  // and three dots.
  const Case cases[] = {
      {"ge\0oid\t/g/other.gtx"s, "holds the control character U+0000 in its key"},
      {"crs\x1b\tEPSG:2", "holds the control character U+001B in its key"},
      {"ge\xEF\xBB\xBFoid\t/g/other.gtx", "holds a byte-order mark in its key"},
      {"Threads\t8", "has the unknown key \"Threads\""},
      {"thread\t8", "has the unknown key \"thread\""},
      {"output-ext\tlas", "has the unknown key \"output-ext\""},
      {std::string(100, 'k') + "\t1", "has the unknown key \"" + std::string(60, 'k') + "...\""},
      {"threads 8", "has no tab between a key and its value"},
      {"threads\0008"s, "holds the control character U+0000"},
      {"thr\xEF\xBB\xBF"
       "eads 8",
       "holds a byte-order mark"},
      {"threads\tmany", "gives threads \"many\", not a whole number 0 or more"},
      {"threads\t-1", "gives threads \"-1\", not a whole number 0 or more"},
      {"threads\t8 cores", "gives threads \"8 cores\", not a whole number 0 or more"},
      {"threads\t99999999999999999999",
       "gives threads \"99999999999999999999\", a number too large for it"},
      {"ortho_ram_gb\tnan", "gives ortho_ram_gb \"nan\", not a number more than zero"},
      {"ortho_ram_gb\t-2", "gives ortho_ram_gb \"-2\", not a number more than zero"},
      {"thin_index_gb\t2 GB", "gives thin_index_gb \"2 GB\", not a number more than zero"},
      {"thin_index_gb\t1e999", "gives thin_index_gb \"1e999\", not a number more than zero"},
      {"output_ext\tcsv", "gives output_ext \"csv\", neither las nor laz"},
      {"output_ext\t.", "gives output_ext \".\", neither las nor laz"},
  };
  GuiSettings kept;
  kept.crs = "EPSG:1";
  kept.threads = 3;
  kept.geoid = "/g/tgm2017.gtx";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    // The grid comes after the line under test, so finding it in the result proves that reading
    // went on past the damage.
    const LoadedSettings read =
        parse_settings_text("crs\tEPSG:1\nthreads\t3\n" + c.line + "\ngeoid\t/g/tgm2017.gtx\n");
    EXPECT_EQ(read.settings, kept);
    EXPECT_EQ(read.skipped, std::vector<std::string>{"line 3 " + c.why});
    EXPECT_FALSE(read.whole());
  }
  // A key given twice is no loss either: the second threads line replaces the 3 with 4 and neither
  // is named.
  const LoadedSettings quiet = parse_settings_text(
      "# Ferlo settings\n\n   \r\n# threads\tmany\ncrs\t\ngeoid\t\nthreads\t3\nthreads\t4\n");
  EXPECT_TRUE(quiet.whole());
  // A byte-order mark that starts a line, as an editor writes one at the top, is no part of it.
  EXPECT_TRUE(parse_settings_text("\xEF\xBB\xBF# Ferlo settings\ncrs\tEPSG:1\n").whole());
  // Here the mark stands directly before a key. If it were left on the line, crs would be an
  // unknown key and EPSG:1 would not be read.
  const LoadedSettings marked = parse_settings_text(
      "\xEF\xBB\xBF"
      "crs\tEPSG:1\n");
  EXPECT_TRUE(marked.whole());
  EXPECT_EQ(marked.settings.crs, "EPSG:1");
  EXPECT_EQ(quiet.settings.threads, 4u);
  EXPECT_EQ(quiet.settings.crs, "EPSG:32647");
  // Every saved file reads whole.
  GuiSettings s;
  // If the writer ever produced a line that the reader refuses, each save would find its own last
  // file damaged and put it aside.
  s.output_ext = "las";
  s.thin_index_gb = 0.25;
  EXPECT_TRUE(parse_settings_text(settings_file_text(s)).whole());
  EXPECT_TRUE(parse_settings_text(settings_file_text(GuiSettings{})).whole());
}

// A file of thousands of damaged lines: the first twenty are named, the rest counted.
TEST(SettingsFile, ManySkippedLinesAreNamedUpToTwentyAndCounted) {
  std::string text = "crs\tEPSG:1\n";
  for (int i = 0; i < 5000; ++i) text += "x\n";
  const LoadedSettings read = parse_settings_text(text);
  EXPECT_EQ(read.settings.crs, "EPSG:1");
  ASSERT_EQ(read.skipped.size(), 20u);
  EXPECT_EQ(read.skipped.front(), "line 2 has no tab between a key and its value");
  EXPECT_EQ(read.skipped.back(), "line 21 has no tab between a key and its value");
  // Lines beyond the twenty are only counted, so a huge damaged file cannot fill the log with its
  // lines.
  EXPECT_EQ(read.more_skipped, 4980u);
  EXPECT_FALSE(read.whole());
  const std::string note = settings_load_note(read, "/h/.ferlo/settings.tsv");
  EXPECT_NE(note.find("\n  skipped line 21 has no tab between a key and its value\n  skipped "
                      "4980 more lines\n  Before the settings are next saved"),
            std::string::npos)
      << note;
  LoadedSettings one_more = read;
  // A count of one needs the singular, "1 more line". The twenty named lines stay in place, so
  // only the ending differs.
  one_more.more_skipped = 1;
  EXPECT_NE(
      settings_load_note(one_more, "/h/.ferlo/settings.tsv").find("\n  skipped 1 more line\n"),
      std::string::npos);
}

// A home with a settings folder; the file itself is up to the test.
struct SettingsHome {
  // The order of these members matters: folder is built from home and file from folder, and
  // members are initialized in the order they are declared.
  TempHome home;
  test::FakeEnvironment env;
  fs::path folder = home.path / ".ferlo";
  fs::path file = folder / "settings.tsv";
  SettingsHome() {
    env.vars["HOME"] = home.path.string();
    fs::create_directories(folder);
  }
  // Replaces the whole file with exactly these bytes. The stream closes at the end of the
  // statement, so a load that follows sees all of them.
  void write(const std::string& bytes) const { std::ofstream(file, std::ios::binary) << bytes; }
};

TEST(SettingsFile, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
  SettingsHome h;
  ASSERT_EQ(::mkfifo(h.file.c_str(), 0600), 0);
  // No writer ever opens the FIFO: a blocking open would wait here for ever.
  const LoadedSettings read = load_settings(h.env);
  EXPECT_EQ(read.settings, GuiSettings{});
  // A reason here means that no line was read at all, whereas skipped names single lines of a file
  // that was read. Either one makes whole() false, and the note is worded differently for each.
  EXPECT_EQ(read.unreadable, std::string(kNotARegularFile));
  EXPECT_FALSE(read.whole());
  EXPECT_EQ(settings_load_note(read, h.file),
            "Settings: cannot read " + h.file.string() + ": " + kNotARegularFile +
                "; Ferlo starts with the default settings.\n  Before the settings are next "
                "saved, the file is kept beside them as settings.tsv.unreadable.");
}

// The note at the start names the file that Save will write: the first name free now.
TEST(SettingsFile, TheStartNoteNamesTheNameTheFileWillBeKeptUnder) {
  SettingsHome h;
  h.write("crs\tEPSG:1\ngeoid\tr\xe9seau\n");
  // The plain name is taken by a file and the name with .2 by a folder. Both count as taken, so .3
  // is the first free one.
  std::ofstream(h.folder / "settings.tsv.unreadable") << "an older one";
  fs::create_directories(h.folder / "settings.tsv.unreadable.2");
  const LoadedSettings read = load_settings(h.env);
  const std::string note = settings_load_note(read, h.file);
  EXPECT_TRUE(
      note.ends_with("\n  Before the settings are next saved, the file is kept beside them as "
                     "settings.tsv.unreadable.3."))
      << note;
  // Save gets only the settings and the environment, not the earlier load. It judges the file on
  // disk again, and it has to reach the same name as the note.
  Result<SavedSettings> saved = save_settings(read.settings, h.env);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->kept, h.folder / "settings.tsv.unreadable.3");
}

// A folder left where the new file is written first is named, not reported as "File exists".
TEST(SettingsFile, ALeftoverSavingFolderIsNamedInTheWay) {
  SettingsHome h;
  h.write(settings_file_text(GuiSettings{}));
  // The folder is not empty, so it cannot be cleared away without losing what it holds. The save
  // has to stop and leave it to the user.
  fs::create_directories(h.folder / "settings.tsv.saving" / "inside");
  GuiSettings s;
  s.threads = 2;
  const Result<SavedSettings> saved = save_settings(s, h.env);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), h.file.string() + ": " + (h.folder / "settings.tsv.saving").string() +
                               " is a folder, in the way of the file that is written there "
                               "first; move it away");
  // The new text is written beside the old file first, so a save that fails at that step leaves
  // the old settings untouched.
  EXPECT_EQ(read_text(h.file), settings_file_text(GuiSettings{}));
  EXPECT_TRUE(fs::is_directory(h.folder / "settings.tsv.saving" / "inside"));
  // A stale file there is simply replaced.
  fs::remove_all(h.folder / "settings.tsv.saving");
  std::ofstream(h.folder / "settings.tsv.saving") << "half a file";
  ASSERT_TRUE(save_settings(s, h.env));
  EXPECT_EQ(read_text(h.file), settings_file_text(s));
  EXPECT_FALSE(fs::exists(h.folder / "settings.tsv.saving"));
}

// A sparse file of gigabytes is refused by its size before a byte is read, and is kept aside
// like any file that did not read whole.
TEST(SettingsFile, AFileLargerThanAnyRealOneIsRefusedByItsSize) {
  SettingsHome h;
  // One byte over the limit is the smallest size refused. The other, 10 << 30, is 10 GiB, far more
  // than should be read into memory at the start.
  for (uint64_t size : {kMaxSettingsBytes + 1, uint64_t{10} << 30}) {
    SCOPED_TRACE(size);
    // Starts from a new file each time, so the good first line is there in both rounds and the
    // defaults can only come from the refusal.
    fs::remove(h.file);
    h.write("crs\tEPSG:1\n");
    fs::resize_file(h.file, size);
    const LoadedSettings read = load_settings(h.env);
    EXPECT_EQ(read.settings, GuiSettings{});
    const std::string why = "it is " + std::to_string(size) + " bytes, more than the " +
                            std::to_string(kMaxSettingsBytes) +
                            " that such a file ever holds, so it is not read";
    EXPECT_EQ(read.unreadable, why);
    EXPECT_TRUE(settings_load_note(read, h.file)
                    .starts_with("Settings: cannot read " + h.file.string() + ": " + why +
                                 "; Ferlo starts with the default settings."));
  }
  // At the limit it is read (its NUL bytes are a line that names no setting).
  fs::resize_file(h.file, kMaxSettingsBytes);
  EXPECT_EQ(load_settings(h.env).settings.crs, "EPSG:1");
}

TEST(SettingsFile, AFileNotReadWholeIsKeptBesideTheNewOneNeverOverAnother) {
  SettingsHome h;
  const std::string damaged = "crs\tEPSG:1\ngeoid\tr\xe9seau\n";
  h.write(damaged);
  const LoadedSettings read = load_settings(h.env);
  EXPECT_EQ(read.settings.crs, "EPSG:1");
  EXPECT_EQ(settings_load_note(read, h.file),
            "Settings: " + h.file.string() +
                " was not read whole; its other lines are in use.\n  skipped line 2 is not UTF-8 "
                "text\n  Before the settings are next saved, the file is kept beside them as "
                "settings.tsv.unreadable.");
  // Something already has the first name: the file goes to the next one, and nothing is lost.
  std::ofstream(h.folder / "settings.tsv.unreadable") << "an older one";
  GuiSettings s = read.settings;
  s.threads = 2;
  Result<SavedSettings> saved = save_settings(s, h.env);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->kept, h.folder / "settings.tsv.unreadable.2");
  // The file is kept byte for byte, with the byte that is not UTF-8, so the user can still recover
  // the skipped line by hand.
  EXPECT_EQ(read_text(*saved->kept), damaged);
  EXPECT_EQ(read_text(h.folder / "settings.tsv.unreadable"), "an older one");
  EXPECT_EQ(read_text(h.file), settings_file_text(s));
  EXPECT_EQ(kept_settings_note(*saved),
            "\n  the settings file that could not be read is kept as " + saved->kept->string());
  // The new file reads whole, so the next save simply replaces it.
  saved = save_settings(GuiSettings{}, h.env);
  // The kept files stay where they are. Only the file now in place decides whether a save puts
  // anything aside.
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->kept, std::nullopt);
  EXPECT_EQ(kept_settings_note(*saved), "");

  // A FIFO is kept aside the same way; the save neither blocks nor writes into it.
  fs::remove(h.file);
  ASSERT_EQ(::mkfifo(h.file.c_str(), 0600), 0);
  saved = save_settings(s, h.env);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->kept, h.folder / "settings.tsv.unreadable.3");
  EXPECT_TRUE(fs::is_fifo(*saved->kept));
  EXPECT_EQ(read_text(h.file), settings_file_text(s));
}

// Lines that are UTF-8 text but set nothing are told at start, and Save moves the file aside as
// it was before writing the settings in use, which keep every good line's value.
TEST(SettingsFile, AFileWithLinesThatSetNothingIsKeptAsideAtSave) {
  SettingsHome h;
  const std::string damaged = "# Ferlo settings\ncrs\tEPSG:4326\nge\0oid\t/g/mine.gtx\n"s +
                              "Threads\t4\nthreads\tmany\northo_ram_gb\t5\r\noutput_ext\tcsv\n";
  h.write(damaged);
  const LoadedSettings read = load_settings(h.env);
  EXPECT_EQ(settings_load_note(read, h.file),
            "Settings: " + h.file.string() +
                " was not read whole; its other lines are in use.\n"
                "  skipped line 3 holds the control character U+0000 in its key\n"
                "  skipped line 4 has the unknown key \"Threads\"\n"
                "  skipped line 5 gives threads \"many\", not a whole number 0 or more\n"
                "  skipped line 7 gives output_ext \"csv\", neither las nor laz\n"
                "  Before the settings are next saved, the file is kept beside them as "
                "settings.tsv.unreadable.");
  EXPECT_EQ(read.settings.crs, "EPSG:4326");
  EXPECT_EQ(read.settings.ortho_ram_gb, 5.0);
  // "Threads" is an unknown key and "many" is no number, so no thread count came from the file
  // although two lines look like one.
  EXPECT_FALSE(read.threads_from_file);
  // Starts from what was read, as the dialog does, so the good values of the damaged file pass
  // into the new one.
  GuiSettings s = read.settings;
  s.thin_index_gb = 2;
  const Result<SavedSettings> saved = save_settings(s, h.env);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->kept, h.folder / "settings.tsv.unreadable");
  EXPECT_EQ(read_text(*saved->kept), damaged);
  EXPECT_EQ(read_text(h.file), settings_file_text(s));
  // Reading the new file gives the same settings with nothing skipped, so the damage is not
  // carried over.
  EXPECT_EQ(load_settings(h.env).settings, s);
  EXPECT_TRUE(load_settings(h.env).whole());
}

TEST(SettingsStore, SnapshotsAreCopies) {
  SettingsStore store;
  EXPECT_EQ(store.snapshot(), GuiSettings{});
  GuiSettings s;
  s.threads = 3;
  store.store(s);
  // Changes the caller's object after storing it. The snapshot must still say 3, since the store
  // keeps a value of its own and no link to the caller's.
  s.threads = 4;
  EXPECT_EQ(store.snapshot().threads, 3u);
}

TEST(SettingsDialog, FieldsShowTheSettingsAsTheFileWritesThem) {
  MainWindowState w;
  test::FakeEnvironment env;
  // The expected texts follow from HOME alone, so no such folder has to exist for this test.
  env.vars["HOME"] = "/home/surveyor";
  GuiSettings s;
  s.geoid = "/g/tgm2017.gtx";
  s.output_ext = "las";
  s.threads = 8;
  s.ortho_ram_gb = 12.5;
  fill_settings_dialog(w, s, env);
  EXPECT_EQ(w.settings_geoid(), u"/g/tgm2017.gtx");
  EXPECT_EQ(w.settings_crs(), u"EPSG:32647");
  // The format is shown as a list index, 1 for las and 0 for laz. The numbers appear in the same
  // form as in the file, 12.5 and 4 without added zeros.
  EXPECT_EQ(w.settings_output_ext(), 1);
  EXPECT_EQ(w.settings_threads(), u"8");
  EXPECT_EQ(w.settings_ortho_ram(), u"12.5");
  EXPECT_EQ(w.settings_thin_index(), u"4");
  EXPECT_EQ(w.settings_saved_in(), u"Saved in /home/surveyor/.ferlo/settings.tsv");
  EXPECT_EQ(w.settings_folder_hint(), u"Put grids you download in /home/surveyor/.ferlo/geoid");

  test::FakeEnvironment nobody;
  // The same window is filled again, so the first saving place must be cleared and not merely left
  // unset. The hint falls back to the program's own folder because there is no home to name.
  fill_settings_dialog(w, GuiSettings{}, nobody);
  EXPECT_EQ(w.settings_output_ext(), 0);
  EXPECT_EQ(w.settings_saved_in(), u"");
  EXPECT_EQ(w.settings_folder_hint(), u"Put grids you download beside the program.");
}

}  // namespace
}  // namespace ferlo::gui
