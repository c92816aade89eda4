#include "bin/gui/settings_dialog.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/startup.hpp"
#include "crs/resolve.hpp"

namespace ferlo::gui {
namespace {

constexpr const char* kDefaultCrs = "EPSG:32647";

std::string trimmed(const QString& field) { return trim_white(field).toStdString(); }

// A memory ceiling in gigabytes: a number, finite and above zero.
Result<double> read_gigabytes(const QString& field, std::string_view name) {
  const std::string text = trimmed(field);
  const std::optional<double> value = parse_decimal(text);
  if (!value) return make_error(ferlo::format("{} is not a number: {}", name, quoted_text(text)));
  if (!std::isfinite(*value) || *value <= 0) {
    return make_error(ferlo::format("{} must be more than zero, not {}", name, *value));
  }
  return *value;
}

// The refusal shows in the log, and in the dialog, whose dimmed backdrop hides the log.
void refuse(MainWindowState& window, const std::string& error) {
  const QString text = QStringLiteral("error: ") + QString::fromStdString(error);
  append_log_line(window, u'\n' + text);
  window.set_settings_saved_in(text);
}

}  // namespace

void fill_settings_dialog(MainWindowState& w, const GuiSettings& s, const Environment& env) {
  w.set_settings_geoid(QString::fromStdString(s.geoid));
  w.set_settings_crs(QString::fromStdString(s.crs));
  w.set_settings_output_ext(s.output_ext == "las" ? 1 : 0);
  w.set_settings_threads(QString::number(s.threads));
  w.set_settings_ortho_ram(QString::fromStdString(ferlo::shortest_decimal(s.ortho_ram_gb)));
  const auto file = settings_path(env);
  w.set_settings_saved_in(file ? QStringLiteral("Saved in ") + path_text(*file) : QString());
  w.set_settings_thin_index(QString::fromStdString(ferlo::shortest_decimal(s.thin_index_gb)));
  const auto grids = geoid_folder_path(env);
  w.set_settings_folder_hint(grids
                                 ? QStringLiteral("Put grids you download in ") + path_text(*grids)
                                 : QStringLiteral("Put grids you download beside the program."));
}

Result<GuiSettings> read_settings_fields(const MainWindowState& w) {
  GuiSettings s;
  const std::string threads = trimmed(w.settings_threads());
  if (!threads.empty()) {
    const std::optional<uint64_t> n = parse_whole_number(threads, SIZE_MAX);
    if (!n) {
      return make_error(
          ferlo::format("Worker threads is not a whole number: {}", quoted_text(threads)));
    }
    s.threads = static_cast<size_t>(*n);
  }
  FERLO_ASSIGN(s.ortho_ram_gb, read_gigabytes(w.settings_ortho_ram(), "Ortho RAM"));
  s.crs = trimmed(w.settings_crs());
  if (s.crs.empty()) {
    s.crs = kDefaultCrs;
  } else if (auto resolved = resolve_crs(s.crs); !resolved) {
    return make_error(ferlo::format("Default CRS: {}", resolved.error()));
  }
  s.geoid = trimmed(w.settings_geoid());
  s.output_ext = w.settings_output_ext() == 1 ? "las" : "laz";
  FERLO_ASSIGN(s.thin_index_gb, read_gigabytes(w.settings_thin_index(), "Thin index"));
  return s;
}

void open_settings(MainWindowState& window, const CoreContext& core) {
  fill_settings_dialog(window, core.settings->snapshot(), *core.services.environment);
  window.set_settings_shown(true);
}

void close_settings(MainWindowState& window) { window.set_settings_shown(false); }

void apply_settings(MainWindowState& window, const CoreContext& core) {
  Result<GuiSettings> fresh = read_settings_fields(window);
  if (!fresh) return refuse(window, fresh.error());
  const GuiSettings old = core.settings->snapshot();
  const Result<SavedSettings> saved = save_settings(*fresh, *core.services.environment);
  if (!saved) return refuse(window, saved.error());
  core.settings->store(*fresh);
  if (!fresh->geoid.empty()) window.set_adjust_geoid(QString::fromStdString(fresh->geoid));
  QString note = QStringLiteral("\nSettings saved to ") + path_text(saved->path) +
                 QString::fromStdString(kept_settings_note(*saved));
  if (fresh->threads != old.threads) {
    note += QStringLiteral("\n  the thread count applies the next time Ferlo starts");
  }
  append_log_line(window, note);
  window.set_settings_shown(false);
}

void open_geoid_folder(MainWindowState& window, const CoreContext& core) {
  const std::optional<std::filesystem::path> folder = geoid_folder_path(*core.services.environment);
  std::error_code ec;
  if (!folder || (std::filesystem::create_directories(*folder, ec), ec)) {
    append_log_line(window, QStringLiteral("Could not work out where your home folder is."));
    return;
  }
  if (!core.services.launcher->open_folder(*folder)) {
    append_log_line(
        window,
        QStringLiteral("Could not open %1. Copy the path instead.").arg(path_text(*folder)));
  }
}

}  // namespace ferlo::gui
