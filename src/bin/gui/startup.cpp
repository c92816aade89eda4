#include "bin/gui/startup.hpp"

#include <QStringDecoder>
#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/pool.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "bin/gui/about.hpp"
#include "bin/gui/crs_picker.hpp"
#include "bin/gui/display_classes.hpp"
#include "bin/gui/file_picking.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/job_control.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "bin/gui/ldp_definitions.hpp"
#include "bin/gui/ldp_design.hpp"
#include "bin/gui/merge_list.hpp"
#include "bin/gui/path_text.hpp"
#include "bin/gui/settings_dialog.hpp"
#include "bin/gui/view_tab.hpp"
#include "classes/classes.hpp"
#include "crs/catalogue.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

// The text of an environment value when it is valid UTF-8.
std::optional<QString> unicode_value(const Environment& env, const char* name) {
  const std::optional<std::string> raw = env.get(name);
  if (!raw) return std::nullopt;
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(QByteArrayView(raw->data(), static_cast<qsizetype>(raw->size())));
  if (utf8.hasError()) return std::nullopt;
  return text;
}

fs::path from_text(const QString& s) { return fs::path(s.toStdString()); }

// A path as written, taken from the working folder when it is relative.
fs::path resolved(const fs::path& p, const PlatformFacts& platform) {
  return p.is_absolute() ? p : platform.working_folder() / p;
}

bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

constexpr const char* kGridName = "tgm2017.gtx";
constexpr std::array<const char*, 3> kGridPlaces{"geoid/tgm2017.gtx", "tgm2017/tgm2017.gtx",
                                                 "tgm2017.gtx"};

std::optional<fs::path> bundled_grid(const CoreContext& core) {
  const Environment& env = *core.services.environment;
  const PlatformFacts& platform = *core.services.platform;
  if (auto folder = geoid_folder_path(env)) {
    const fs::path p = resolved(*folder / kGridName, platform);
    if (is_existing_file(p)) return *folder / kGridName;
  }
  for (const char* place : kGridPlaces) {
    const fs::path p = platform.working_folder() / place;
    if (is_existing_file(p)) return p;
  }
  if (auto exe = platform.executable_folder()) {
    for (const char* place : kGridPlaces) {
      const fs::path p = *exe / place;
      if (is_existing_file(p)) return p;
    }
  }
  return std::nullopt;
}

QStringList thin_class_menu() {
  QStringList menu{QStringLiteral("Any class")};
  for (uint8_t c : kThinMenuClasses) {
    menu.push_back(QString::fromStdString(class_label(c)));
  }
  menu.push_back(QStringLiteral("Several classes..."));
  return menu;
}

}  // namespace

std::optional<int32_t> parse_start_tab(const std::string& text) {
  std::string_view v = text;
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t magnitude = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), magnitude);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

void append_log_line(MainWindowState& window, const QString& raw) {
  // Reports and errors quote texts of the files read: their control characters show escaped.
  const std::string utf8 = raw.toStdString();
  const std::string shown = printable_text(utf8, true);
  const QString text = shown == utf8 ? raw : QString::fromStdString(shown);
  const QString old = window.log_text();
  window.set_log_text(old.isEmpty() ? text : old + u'\n' + text);
}

void install_view_callbacks(MainWindowState& window, const UiAnchor& anchor,
                            const std::shared_ptr<ViewerHolder>& holder,
                            const std::shared_ptr<CoreContext>& core) {
  window.display_class_model().set_rows(build_display_class_rows(0xffffffffu));
  window.view_slots_model().set_rows(std::vector<bool>(5, false));
  install_view_tab_handlers(window, anchor, holder, core);
  install_framed(window, &MainWindowState::tab_changed, anchor, [core](MainWindowState&, int tab) {
    if (core->window) gui::tab_changed(*core->window, tab);
  });
}

void apply_start_environment(MainWindowState& window, const Environment& env) {
  auto view = unicode_value(env, "FERLO_OPEN_VIEW");
  if (view && view->size() > kFieldTextLimit) {
    append_log_line(window, QStringLiteral("FERLO_OPEN_VIEW holds %1 characters, more than the %2 "
                                           "a field can show; no cloud is opened.")
                                .arg(view->size())
                                .arg(kFieldTextLimit));
    view.reset();
  }
  if (view) {
    window.set_current_tab(7);
    window.set_view_file(*view);
    window.invoke_view_open(*view);
  }
  if (auto tab = unicode_value(env, "FERLO_TAB")) {
    if (auto n = parse_start_tab(tab->toStdString())) window.set_current_tab(*n);
  }
}

void log_presets_file_warnings(MainWindowState& window, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    append_log_line(window, QStringLiteral("Presets: ") + QString::fromStdString(warning));
  }
}

void load_start_settings(MainWindowState& window, CoreContext& core) {
  const LoadedSettings loaded = load_settings(*core.services.environment);
  if (!loaded.whole()) {
    const std::string note = settings_load_note(loaded, *settings_path(*core.services.environment));
    append_log_line(window, QString::fromStdString(note));
  }
  // The CRS picker's presets come from presets.tsv: a line of it that could not be read is
  // told now, not left to look like a preset that was never saved.
  log_presets_file_warnings(window, presets_file_warnings());
  if (loaded.threads_from_file && loaded.settings.threads > 0) {
    init_pool(static_cast<unsigned>(std::min<size_t>(loaded.settings.threads, UINT32_MAX)));
  }
  core.settings->store(loaded.settings);
}

void find_default_geoid(MainWindowState& window, const GuiSettings& settings,
                        const CoreContext& core) {
  const PlatformFacts& platform = *core.services.platform;
  if (!settings.geoid.empty() && is_existing_file(resolved(settings.geoid, platform))) {
    window.set_adjust_geoid(QString::fromStdString(settings.geoid));
    return;
  }
  const std::optional<fs::path> found = bundled_grid(core);
  const QString saved = QString::fromStdString(settings.geoid);
  if (found) {
    if (!saved.isEmpty()) {
      append_log_line(window,
                      QStringLiteral("Saved geoid grid %1 is no longer there; using %2 instead.")
                          .arg(saved, path_text(*found)));
    }
    window.set_adjust_geoid(path_text(*found));
  } else if (!saved.isEmpty()) {
    append_log_line(window, QStringLiteral("Saved geoid grid %1 is no longer there, and no bundled "
                                           "grid was found. Choose one in Settings.")
                                .arg(saved));
  }
}

void fill_start_values(MainWindowState& window, const UiAnchor& anchor, const CoreContext& core,
                       const QStringList& args) {
  const GuiSettings settings = core.settings->snapshot();
  const Services& sv = core.services;
  fill_settings_dialog(window, settings, *sv.environment);
  window.set_about_title(about_title_text());
  window.set_about_credit_line(about_credit_text());
  window.set_adjust_crs(QString::fromStdString(settings.crs));
  window.set_reproject_from(QString::fromStdString(settings.crs));
  install_framed(window, &MainWindowState::use_csv_output, anchor,
                 [](MainWindowState& w) { use_csv_output(w); });
  window.set_about_notices(components_section(notices_document()));
  window.set_thin_class_menu(thin_class_menu());
  find_default_geoid(window, settings, core);
  if (!args.isEmpty() && is_existing_file(resolved(from_text(args.front()), *sv.platform))) {
    const QString input = args.front();
    const QString ext = QString::fromStdString(settings.output_ext);
    window.set_adjust_input(input);
    window.set_adjust_output(default_output_name(input, QStringLiteral("adjusted"), ext));
    window.set_reproject_input(input);
    window.set_reproject_output(default_output_name(input, QStringLiteral("reprojected"), ext));
    window.set_colorize_input(input);
    window.set_colorize_output(default_output_name(input, QStringLiteral("coloured"), ext));
  }
  append_log_line(
      window, QString::fromStdString(ferlo::format(
                  "Ferlo {} - {} CRS entries, {} TH-LDP zones built in.\nReady.",
                  ferlo::kVersionText, sv.catalogue.crs_entries(), sv.catalogue.province_zones())));
  window.set_about_details(build_details_text(window, core));
}

InstalledCallbacks install_callbacks(MainWindowState& window, const UiAnchor& anchor,
                                     const std::shared_ptr<CoreContext>& core) {
  InstalledCallbacks out;
  out.cancel = std::make_shared<CancelFlag>(false);
  install_framed(window, &MainWindowState::pick_path, anchor,
                 [core](MainWindowState& w, const QString& key) { pick_path(w, *core, key); });
  // The pending-job slot, with the flag, is shared by the job handlers from here on.
  out.jobs = std::make_shared<JobControl>();
  out.jobs->cancel = out.cancel;
  const JobContext jobs{anchor, core, out.jobs};
  install_framed(window, &MainWindowState::start_job, anchor,
                 [jobs](MainWindowState& w) { start_job(w, jobs); });
  install_framed(window, &MainWindowState::close_speed_test, anchor,
                 [](MainWindowState& w) { close_speed_test(w); });
  install_framed(window, &MainWindowState::close_stockpile_volume, anchor,
                 [](MainWindowState& w) { close_stockpile_volume(w); });
  install_framed(window, &MainWindowState::classify_copc_anyway, anchor,
                 [jobs](MainWindowState& w) { classify_copc_anyway(w, jobs); });
  install_framed(window, &MainWindowState::cancel_copc_classify, anchor,
                 [jobs](MainWindowState& w) { cancel_copc_classify(w, jobs); });
  install_framed(window, &MainWindowState::replace_output, anchor,
                 [jobs](MainWindowState& w) { replace_output(w, jobs); });
  install_framed(window, &MainWindowState::keep_output, anchor,
                 [jobs](MainWindowState& w) { keep_output(w, jobs); });
  // Cancelling must reach a running job from any thread, so the flag is set before the frame.
  connect_callback(window, &MainWindowState::cancel_job,
                   [cancel = out.cancel, rest = framed<>(anchor, [](MainWindowState& w) {
                                           show_cancelling(w);
                                         })]() mutable {
                     cancel->store(true);
                     rest();
                   });
  install_framed(window, &MainWindowState::show_about, anchor,
                 [core](MainWindowState& w) { show_about(w, *core); });
  install_framed(window, &MainWindowState::close_about, anchor,
                 [](MainWindowState& w) { close_about(w); });
  install_framed(window, &MainWindowState::open_settings, anchor,
                 [core](MainWindowState& w) { open_settings(w, *core); });
  install_framed(window, &MainWindowState::close_settings, anchor,
                 [](MainWindowState& w) { close_settings(w); });
  install_framed(window, &MainWindowState::apply_settings, anchor,
                 [core](MainWindowState& w) { apply_settings(w, *core); });
  install_framed(window, &MainWindowState::open_geoid_folder, anchor,
                 [core](MainWindowState& w) { open_geoid_folder(w, *core); });
  install_framed(window, &MainWindowState::open_ldp_design, anchor,
                 [](MainWindowState& w) { open_ldp_design(w); });
  install_framed(window, &MainWindowState::close_ldp_design, anchor,
                 [](MainWindowState& w) { close_ldp_design(w); });
  install_framed(window, &MainWindowState::ldp_field_edited, anchor,
                 [](MainWindowState& w) { ldp_field_edited(w); });
  install_framed(window, &MainWindowState::normalize_ldp_angle, anchor,
                 [](MainWindowState& w, const QString& key) { normalize_ldp_angle(w, key); });
  install_framed(window, &MainWindowState::create_ldp, anchor,
                 [core](MainWindowState& w) { create_ldp(w, *core->ldp_imports); });
  install_framed(window, &MainWindowState::export_ldp_definitions, anchor,
                 [core](MainWindowState& w) { export_ldp_definitions(w, *core); });
  install_framed(window, &MainWindowState::import_ldp_definitions, anchor,
                 [core](MainWindowState& w) { import_ldp_definitions(w, *core); });
  install_framed(window, &MainWindowState::add_merge_files, anchor,
                 [core](MainWindowState& w) { add_merge_files(w, *core); });
  install_framed(window, &MainWindowState::remove_merge_file, anchor,
                 [](MainWindowState& w, int row) { remove_merge_file(w, row); });
  install_framed(window, &MainWindowState::clear_merge_files, anchor,
                 [](MainWindowState& w) { clear_merge_files(w); });
  install_framed(window, &MainWindowState::search_crs, anchor,
                 [](MainWindowState& w, const QString& query) { search_crs(w, query); });
  install_framed(window, &MainWindowState::choose_crs, anchor,
                 [](MainWindowState& w, int row) { choose_crs(w, row); });
  install_framed(window, &MainWindowState::close_crs_picker, anchor,
                 [](MainWindowState& w) { close_crs_picker(w); });
  // Quitting while a job runs cancels it and waits for its result, so its partial output is
  // removed before the program ends. From another thread it only asks the loop to quit.
  connect_callback(window, &MainWindowState::quit_app, [anchor, control = out.jobs] {
    MainWindowState* w =
        std::this_thread::get_id() == anchor.ui_thread ? anchor.window.data() : nullptr;
    if (w != nullptr && hold_quit_for_job(*w, *control)) return;
    quit_app();
  });
  return out;
}

}  // namespace ferlo::gui
