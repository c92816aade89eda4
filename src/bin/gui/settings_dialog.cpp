#include "bin/gui/settings_dialog.hpp"

#include "base/text.hpp"

namespace ferlo::gui {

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

}  // namespace ferlo::gui
