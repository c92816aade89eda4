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

struct TempHome {
  fs::path path = fs::temp_directory_path() /
                  ("ferlo-gui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  TempHome() { fs::create_directories(path); }
  ~TempHome() { fs::remove_all(path); }
  static inline int counter = 0;
};

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(SettingsFile, DefaultsAreWrittenExactly) {
  EXPECT_EQ(settings_file_text(GuiSettings{}),
            "# Ferlo settings. Delete a line to go back to its default.\n"
            "geoid\t\ncrs\tEPSG:32647\noutput_ext\tlaz\nthreads\t0\northo_ram_gb\t12\n"
            "thin_index_gb\t4\n");
  GuiSettings s;
  s.ortho_ram_gb = 0.5;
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
  EXPECT_EQ(parse_settings_text(settings_file_text(s)).settings, s);
  const std::string messy =
      "\r\n# a comment\r\n  thin_index_gb \t 8 \r\nthreads\t6\r\n\r\n   # indented comment\r\n"
      "output_ext\tLAS\r\ncrs\tEPSG:32648\r\northo_ram_gb\t2.5\r\ngeoid\tD:\\grids\\tgm2017."
      "gtx\r\n";
  const LoadedSettings read = parse_settings_text(messy);
  EXPECT_EQ(read.settings, s);
  EXPECT_TRUE(read.threads_from_file);
}

TEST(SettingsFile, EachValueIsTakenOnlyWhenValid) {
  struct Case {
    std::string line;
    GuiSettings expect;
  };
  auto with = [](auto change) {
    GuiSettings s;
    change(s);
    return s;
  };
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
  EXPECT_EQ(saved->kept, std::nullopt);
  EXPECT_EQ(read_text(saved->path), settings_file_text(s));
  s.crs = "EPSG:32647";
  ASSERT_TRUE(save_settings(s, env));
  EXPECT_EQ(read_text(saved->path), settings_file_text(s));
  // Nothing is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path / ".ferlo")) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(load_settings(env).settings, s);
  // USERPROFILE wins over HOME.
  env.vars["USERPROFILE"] = (home.path / "profile").string();
  EXPECT_EQ(*settings_path(env), home.path / "profile" / ".ferlo" / "settings.tsv");
}

TEST(SettingsFile, FailuresSayWhatAndWhere) {
  test::FakeEnvironment nobody;
  auto saved = save_settings(GuiSettings{}, nobody);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "no home directory to save into");
  EXPECT_FALSE(geoid_folder_path(nobody));
  EXPECT_EQ(load_settings(nobody).settings, GuiSettings{});

  TempHome home;
  test::FakeEnvironment env;
  env.vars["HOME"] = home.path.string();
  { std::ofstream(home.path / ".ferlo"); }  // a file where the folder should be
  saved = save_settings(GuiSettings{}, env);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind((home.path / ".ferlo").string() + ": ", 0), 0u) << saved.error();
}

TEST(SettingsFile, ALineThatNoSettingCanTakeIsSkippedAndNamed) {
  struct Case {
    std::string text;
    GuiSettings expect;
    std::vector<std::string> skipped;
  };
  GuiSettings kept;
  kept.crs = "EPSG:1";
  kept.threads = 3;
  const std::string long_crs(50000, 'x');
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
    EXPECT_EQ(read.settings, c.expect) << c.text.substr(0, 40);
    EXPECT_EQ(read.skipped, c.skipped) << c.text.substr(0, 40);
    EXPECT_EQ(read.whole(), c.skipped.empty());
  }
}

// A home with a settings folder; the file itself is up to the test.
struct SettingsHome {
  TempHome home;
  test::FakeEnvironment env;
  fs::path folder = home.path / ".ferlo";
  fs::path file = folder / "settings.tsv";
  SettingsHome() {
    env.vars["HOME"] = home.path.string();
    fs::create_directories(folder);
  }
  void write(const std::string& bytes) const { std::ofstream(file, std::ios::binary) << bytes; }
};

TEST(SettingsFile, AFifoInPlaceOfTheFileIsRefusedAtOnce) {
  SettingsHome h;
  ASSERT_EQ(::mkfifo(h.file.c_str(), 0600), 0);
  // No writer ever opens the FIFO: a blocking open would wait here for ever.
  const LoadedSettings read = load_settings(h.env);
  EXPECT_EQ(read.settings, GuiSettings{});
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
  std::ofstream(h.folder / "settings.tsv.unreadable") << "an older one";
  fs::create_directories(h.folder / "settings.tsv.unreadable.2");
  const LoadedSettings read = load_settings(h.env);
  const std::string note = settings_load_note(read, h.file);
  EXPECT_TRUE(
      note.ends_with("\n  Before the settings are next saved, the file is kept beside them as "
                     "settings.tsv.unreadable.3."))
      << note;
  Result<SavedSettings> saved = save_settings(read.settings, h.env);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->kept, h.folder / "settings.tsv.unreadable.3");
}

// A folder left where the new file is written first is named, not reported as "File exists".
TEST(SettingsFile, ALeftoverSavingFolderIsNamedInTheWay) {
  SettingsHome h;
  h.write(settings_file_text(GuiSettings{}));
  fs::create_directories(h.folder / "settings.tsv.saving" / "inside");
  GuiSettings s;
  s.threads = 2;
  const Result<SavedSettings> saved = save_settings(s, h.env);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), h.file.string() + ": " + (h.folder / "settings.tsv.saving").string() +
                               " is a folder, in the way of the file that is written there "
                               "first; move it away");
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
  for (uint64_t size : {kMaxSettingsBytes + 1, uint64_t{10} << 30}) {
    SCOPED_TRACE(size);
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
  EXPECT_EQ(read_text(*saved->kept), damaged);
  EXPECT_EQ(read_text(h.folder / "settings.tsv.unreadable"), "an older one");
  EXPECT_EQ(read_text(h.file), settings_file_text(s));
  EXPECT_EQ(kept_settings_note(*saved),
            "\n  the settings file that could not be read is kept as " + saved->kept->string());
  // The new file reads whole, so the next save simply replaces it.
  saved = save_settings(GuiSettings{}, h.env);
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

TEST(SettingsStore, SnapshotsAreCopies) {
  SettingsStore store;
  EXPECT_EQ(store.snapshot(), GuiSettings{});
  GuiSettings s;
  s.threads = 3;
  store.store(s);
  s.threads = 4;
  EXPECT_EQ(store.snapshot().threads, 3u);
}

TEST(SettingsDialog, FieldsShowTheSettingsAsTheFileWritesThem) {
  MainWindowState w;
  test::FakeEnvironment env;
  env.vars["HOME"] = "/home/surveyor";
  GuiSettings s;
  s.geoid = "/g/tgm2017.gtx";
  s.output_ext = "las";
  s.threads = 8;
  s.ortho_ram_gb = 12.5;
  fill_settings_dialog(w, s, env);
  EXPECT_EQ(w.settings_geoid(), u"/g/tgm2017.gtx");
  EXPECT_EQ(w.settings_crs(), u"EPSG:32647");
  EXPECT_EQ(w.settings_output_ext(), 1);
  EXPECT_EQ(w.settings_threads(), u"8");
  EXPECT_EQ(w.settings_ortho_ram(), u"12.5");
  EXPECT_EQ(w.settings_thin_index(), u"4");
  EXPECT_EQ(w.settings_saved_in(), u"Saved in /home/surveyor/.ferlo/settings.tsv");
  EXPECT_EQ(w.settings_folder_hint(), u"Put grids you download in /home/surveyor/.ferlo/geoid");

  test::FakeEnvironment nobody;
  fill_settings_dialog(w, GuiSettings{}, nobody);
  EXPECT_EQ(w.settings_output_ext(), 0);
  EXPECT_EQ(w.settings_saved_in(), u"");
  EXPECT_EQ(w.settings_folder_hint(), u"Put grids you download beside the program.");
}

}  // namespace
}  // namespace ferlo::gui
