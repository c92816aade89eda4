// MainWindowState: the main window's whole state. Every page field, flag and text of the
// window is one of its properties, so pages can be dropped and made again without losing
// anything; user actions reach the application core only through its callback signals.
//
// A setter signals only on a real change, and so does a derived value. A callback signal without
// a connected handler does nothing. Everything here belongs to the UI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cmath>

#include "bin/gui/list_models.hpp"
#include "bin/gui/main_window_table.hpp"
#include "bin/gui/tab_model.hpp"

namespace ferlo::gui {

namespace detail {
template <class T>
bool same_value(const T& a, const T& b) {
  return a == b;
}
// NaN equals NaN here, so writing NaN twice signals once.
inline bool same_value(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
}  // namespace detail

class MainWindowState : public QObject {
  Q_OBJECT

#define FERLO_STATE_PROPERTY(type, name, start) \
  Q_PROPERTY(type name READ name WRITE set_##name NOTIFY name##_changed FINAL)
  FERLO_MAIN_WINDOW_PROPERTIES(FERLO_STATE_PROPERTY)
#undef FERLO_STATE_PROPERTY

#define FERLO_STATE_CONSTANT(type, name, value) Q_PROPERTY(type name READ name CONSTANT FINAL)
  FERLO_MAIN_WINDOW_CONSTANTS(FERLO_STATE_CONSTANT)
#undef FERLO_STATE_CONSTANT

#define FERLO_STATE_DERIVED(type, name) Q_PROPERTY(type name READ name NOTIFY name##_changed FINAL)
  FERLO_MAIN_WINDOW_DERIVED(FERLO_STATE_DERIVED)
#undef FERLO_STATE_DERIVED

  Q_PROPERTY(ferlo::gui::TabModel* tab_model READ tab_model CONSTANT FINAL)
  Q_PROPERTY(QAbstractListModel* display_class_rows READ display_class_rows CONSTANT FINAL)
  Q_PROPERTY(ferlo::gui::FlagRows* view_slots_kept READ view_slots_kept CONSTANT FINAL)

 public:
  explicit MainWindowState(QObject* parent = nullptr);
  ~MainWindowState() override;

#define FERLO_STATE_ACCESS(type, name, start)    \
  type name() const { return m_##name; }         \
  void set_##name(const type& v) {               \
    if (detail::same_value(m_##name, v)) return; \
    m_##name = v;                                \
    emit name##_changed();                       \
  }
  FERLO_MAIN_WINDOW_PROPERTIES(FERLO_STATE_ACCESS)
#undef FERLO_STATE_ACCESS

#define FERLO_STATE_CONSTANT_ACCESS(type, name, value) \
  type name() const { return type(value); }
  FERLO_MAIN_WINDOW_CONSTANTS(FERLO_STATE_CONSTANT_ACCESS)
#undef FERLO_STATE_CONSTANT_ACCESS

#define FERLO_STATE_DERIVED_ACCESS(type, name) \
  type name() const { return m_##name; }
  FERLO_MAIN_WINDOW_DERIVED(FERLO_STATE_DERIVED_ACCESS)
#undef FERLO_STATE_DERIVED_ACCESS

  // Built once with the window; its rows never change.
  TabModel* tab_model() const { return tab_model_; }
  QAbstractListModel* display_class_rows() const { return display_class_rows_; }
  FlagRows* view_slots_kept() const { return view_slots_kept_; }
  DisplayClassRows& display_class_model() { return *display_class_rows_; }
  FlagRows& view_slots_model() { return *view_slots_kept_; }

  // The application core's accessors: each gives the current value of the property it names.
  int get_adjust_mode() const { return m_adjust_mode; }
  bool get_adjust_keep_outside() const { return m_adjust_keep_outside; }
  int get_thin_keep() const { return m_thin_keep; }
  int get_thin_thinned_action() const { return m_thin_thinned_action; }
  int get_thin_other_classes() const { return m_thin_other_classes; }
  bool get_thin_csv_header() const { return m_thin_csv_header; }
  int get_thin_from_class() const { return m_thin_from_class; }
  int get_thin_preset() const { return m_thin_preset; }
  int get_edit_class() const { return m_edit_class; }
  int get_ldp_projection_type() const { return m_ldp_projection_type; }
  QStringList get_merge_files() const { return m_merge_file_list; }

  // The Thin page's Preset pick (apply_thin_preset in derived_values.hpp).
  Q_INVOKABLE void apply_thin_preset(int index);

  // Asks the 3D View to open a cloud; nothing happens while no viewer handler is connected.
  void invoke_view_open(const QString& path) { emit view_tab_on_open(path); }

 signals:
#define FERLO_STATE_SIGNAL(type, name, start) void name##_changed();
  FERLO_MAIN_WINDOW_PROPERTIES(FERLO_STATE_SIGNAL)
#undef FERLO_STATE_SIGNAL

#define FERLO_STATE_DERIVED_SIGNAL(type, name) void name##_changed();
  FERLO_MAIN_WINDOW_DERIVED(FERLO_STATE_DERIVED_SIGNAL)
#undef FERLO_STATE_DERIVED_SIGNAL

#define FERLO_STATE_CALLBACK(name, params) void name params;
  FERLO_MAIN_WINDOW_CALLBACKS(FERLO_STATE_CALLBACK)
#undef FERLO_STATE_CALLBACK

 private:
  // Recomputes every derived value; each one that changed signals, after all are stored.
  void refresh_derived();

#define FERLO_STATE_MEMBER(type, name, start) type m_##name = type(start);
  FERLO_MAIN_WINDOW_PROPERTIES(FERLO_STATE_MEMBER)
#undef FERLO_STATE_MEMBER

#define FERLO_STATE_DERIVED_MEMBER(type, name) type m_##name{};
  FERLO_MAIN_WINDOW_DERIVED(FERLO_STATE_DERIVED_MEMBER)
#undef FERLO_STATE_DERIVED_MEMBER

  TabModel* tab_model_;

  DisplayClassRows* display_class_rows_;
  FlagRows* view_slots_kept_;
};

}  // namespace ferlo::gui
