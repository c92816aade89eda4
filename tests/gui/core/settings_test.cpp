// settings.tsv in both directions, and the Settings dialog's fields.
#include "bin/gui/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
  EXPECT_EQ(*saved, home.path / ".ferlo" / "settings.tsv");
  EXPECT_EQ(read_text(*saved), settings_file_text(s));
  s.crs = "EPSG:32647";
  ASSERT_TRUE(save_settings(s, env));
  EXPECT_EQ(read_text(*saved), settings_file_text(s));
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

TEST(SettingsFile, AFileThatIsNotUtf8GivesTheDefaults) {
  TempHome home;
  test::FakeEnvironment env;
  env.vars["HOME"] = home.path.string();
  fs::create_directories(home.path / ".ferlo");
  std::ofstream(home.path / ".ferlo" / "settings.tsv", std::ios::binary)
      << "crs\tEPSG:1\ngeoid\t\xff\n";
  EXPECT_EQ(load_settings(env).settings, GuiSettings{});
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
