#include "bin/gui/view_tab.hpp"

#include <chrono>

#include "base/text.hpp"
#include "bin/gui/display_classes.hpp"
#include "bin/gui/edit_save.hpp"
#include "viewer/edit_panel.hpp"
#include "viewer/grouped_count.hpp"
#include "viewer/input.hpp"
#include "viewer/open.hpp"
#include "viewer/views.hpp"

namespace ferlo::gui {
namespace {

void redraw(const CoreContext& core) {
  if (core.window) core.window->request_redraw();
}

}  // namespace

void install_view_tab_handlers(MainWindowState& window, const UiAnchor& anchor,
                               const std::shared_ptr<ViewerHolder>& holder,
                               const std::shared_ptr<CoreContext>& core) {
  install_framed(window, &MainWindowState::view_tab_on_open, anchor,
                 [holder, core](MainWindowState& w, const QString& path) {
                   const std::string status = viewer::open_from_page(*holder, path.toStdString());
                   w.set_view_status(QString::fromStdString(status));
                   redraw(*core);
                 });
  install_framed(window, &MainWindowState::view_tab_on_key, anchor,
                 [holder, core](MainWindowState&, const QString& text, bool pressed, bool repeat) {
                   if (viewer::view_key(*holder, text.toStdString(), pressed, repeat,
                                        std::chrono::steady_clock::now())) {
                     redraw(*core);
                   }
                 });
  install_framed(window, &MainWindowState::view_tab_on_wheel, anchor,
                 [holder, core](MainWindowState&, float delta) {
                   if (viewer::view_wheel(*holder, delta)) redraw(*core);
                 });
  install_framed(window, &MainWindowState::view_tab_on_pointer, anchor,
                 [holder, core](MainWindowState&, int kind, int button, float x, float y) {
                   if (viewer::view_pointer(*holder, kind, button, x, y)) redraw(*core);
                 });
  install_framed(window, &MainWindowState::view_tab_on_focus_lost, anchor,
                 [holder, core](MainWindowState&) {
                   if (viewer::view_focus_lost(*holder)) redraw(*core);
                 });
  // The picture area's size in logical pixels, for the next repaint; nothing else.
  install_framed(window, &MainWindowState::view_tab_on_view_size, anchor,
                 [holder](MainWindowState&, float width, float height) {
                   holder->borrow()->view_size = {width, height};
                 });
  install_framed(window, &MainWindowState::view_tab_on_speed_test, anchor,
                 [holder, core](MainWindowState&) {
                   if (viewer::view_speed_test(*holder, std::chrono::steady_clock::now())) {
                     redraw(*core);
                   }
                 });
  install_framed(window, &MainWindowState::view_tab_on_view_slot, anchor,
                 [holder, core](MainWindowState&, int slot, bool keep) {
                   if (viewer::view_slot(*holder, slot, keep)) redraw(*core);
                 });
  install_framed(
      window, &MainWindowState::view_tab_on_edit_action, anchor,
      [holder, core, anchor](MainWindowState& w, int code) {
        if (code == 8) {
          save_edited_copy(w, anchor, *holder, *core);
        } else if (auto refused = viewer::edit_panel_action(*holder, code, w.get_edit_class())) {
          w.set_view_status(QString::fromStdString(*refused));
        }
        redraw(*core);
      });
  // The class buttons work with or without a viewer: the mask waits in the holder.
  install_framed(window, &MainWindowState::view_tab_on_class_preset, anchor,
                 [holder, core](MainWindowState& w, int preset) {
                   const uint32_t mask = holder->borrow()->class_mask;
                   apply_class_mask(*holder, w.display_class_model(),
                                    class_preset_mask(mask, preset));
                   redraw(*core);
                 });
  install_framed(window, &MainWindowState::view_tab_on_class_toggle, anchor,
                 [holder, core](MainWindowState& w, int row, bool on) {
                   const uint32_t mask = holder->borrow()->class_mask;
                   apply_class_mask(*holder, w.display_class_model(),
                                    class_toggle_mask(mask, row, on));
                   redraw(*core);
                 });
}

void sync_view_tab_properties(MainWindowState& window, const viewer::PanelState& state) {
  const std::string status =
      ferlo::format("Selected: {}\nEdits: {} points ({} deleted, {} reclassified)",
                    viewer::format_grouped_count(state.selected), state.edits.points,
                    state.edits.deleted, state.edits.reclassified);
  window.set_edit_status(QString::fromStdString(status));
  window.set_fence_tool_on(state.fence_tool_on);
  window.set_deleted_shown(state.deleted_shown);
  FlagRows& kept = window.view_slots_model();
  for (size_t i = 0; i < state.views_kept.size(); ++i) {
    kept.set_row(static_cast<int>(i), state.views_kept[i]);
  }
}

}  // namespace ferlo::gui
