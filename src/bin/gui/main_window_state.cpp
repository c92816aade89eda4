#include "bin/gui/main_window_state.hpp"

namespace ferlo::gui {

MainWindowState::MainWindowState(QObject* parent)
    : QObject(parent),
      display_class_rows_(new DisplayClassRows(this)),
      view_slots_kept_(new FlagRows(this)) {}

MainWindowState::~MainWindowState() = default;

}  // namespace ferlo::gui
