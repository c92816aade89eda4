// The main window's stored root properties, its derived values and its callbacks, each written
// once.
//
// MainWindowState declares a FINAL Q_PROPERTY, its setter and its change signal from every
// row of FERLO_MAIN_WINDOW_PROPERTIES (type, name, start value), a read-only FINAL Q_PROPERTY
// with its change signal from every row of FERLO_MAIN_WINDOW_DERIVED (type, name; the formulas
// are in derived_values.hpp), and one signal from every row of FERLO_MAIN_WINDOW_CALLBACKS
// (name, parameter list) in the order the window declares them. The fresh-window test walks
// the same tables.
#pragma once

// clang-format off
#define FERLO_MAIN_WINDOW_PROPERTIES(X)                                  \
  /* window and tab strip; the window writes its own width */          \
  X(int, current_tab, 0)                                                 \
  X(float, window_width, 0)                                              \
  X(float, tab_strip_width, 696)                                         \
  /* the most tabs a row holds whole at the platform's font; 0: not measured */ \
  X(int, tabs_per_row_fit, 0)                                            \
  X(bool, more_below, false)                                             \
  /* job area */                                                         \
  X(QString, log_text, "")                                               \
  X(QString, status_text, "")                                            \
  X(float, progress, 0)                                                  \
  X(bool, job_running, false)                                            \
  /* Adjust to Geoid */                                                  \
  X(int, adjust_mode, 0)                                                 \
  X(QString, adjust_input, "")                                           \
  X(QString, adjust_output, "")                                          \
  X(QString, adjust_geoid, "")                                           \
  X(QString, adjust_crs, "")                                             \
  X(QString, adjust_shift, "")                                           \
  X(bool, adjust_keep_outside, false)                                    \
  /* Reproject */                                                        \
  X(QString, reproject_from, "")                                         \
  X(QString, reproject_to, "")                                           \
  X(QString, reproject_input, "")                                        \
  X(QString, reproject_output, "")                                       \
  /* Colorize */                                                         \
  X(QString, colorize_input, "")                                         \
  X(QString, colorize_ortho, "")                                         \
  X(QString, colorize_output, "")                                        \
  /* Merge */                                                            \
  X(QStringList, merge_file_list, QStringList())                         \
  X(QString, merge_output, "")                                           \
  X(bool, merge_drop_extra_bytes, false)                                 \
  /* Thin Points */                                                      \
  X(QString, thin_input, "")                                             \
  X(QString, thin_output, "")                                            \
  X(int, thin_preset, 0)                                                 \
  X(int, thin_method, 0)                                                 \
  X(QString, thin_distance, "4.0")                                       \
  X(QString, thin_dz, "0.25")                                            \
  X(QString, thin_cell, "0.5")                                           \
  X(QString, thin_density, "4")                                          \
  X(QString, thin_every, "10")                                           \
  X(int, thin_keep, 0)                                                   \
  X(int, thin_from_class, 0)                                             \
  X(QStringList, thin_class_menu, QStringList())                         \
  X(QString, thin_classes, "")                                           \
  X(int, thin_other_classes, 0)                                          \
  X(int, thin_thinned_action, 0)                                         \
  X(QString, thin_to_class, "7")                                         \
  X(bool, thin_csv_header, true)                                         \
  /* Classify */                                                         \
  X(QString, classify_input, "")                                         \
  X(QString, classify_output, "")                                        \
  X(int, classify_preset, 1)                                             \
  X(int, classify_method, 0)                                             \
  X(QString, classify_structure_size, "20")                              \
  X(QString, classify_iteration_angle, "40")                             \
  X(QString, classify_step_height, "2.0")                                \
  X(int, classify_terrain, 1)                                            \
  X(int, classify_cloth_pull, 0)                                         \
  X(QString, classify_cloth_spacing, "1.0")                              \
  X(QString, classify_ground_within, "0.25")                             \
  X(QString, classify_max_iterations, "500")                             \
  X(bool, classify_slope_processing, false)                              \
  X(bool, classify_only_unclassified, false)                             \
  X(bool, classify_lift_low_points, true)                                \
  X(QString, classify_deeper_than, "3.0")                                \
  X(bool, classify_tall_objects, false)                                  \
  X(QString, classify_taller_than, "1.0")                                \
  X(bool, classify_noise, false)                                         \
  X(QString, classify_noise_depth, "3.0")                                \
  X(QString, classify_noise_class, "7")                                  \
  X(bool, classify_buildings, false)                                     \
  X(QString, classify_building_cell_size, "1.0")                         \
  X(QString, classify_building_flatness, "0.15")                         \
  X(QString, classify_building_min_area, "10.0")                         \
  X(QString, classify_building_min_height, "1.5")                        \
  X(QString, classify_building_class, "building")                        \
  X(bool, classify_vegetation, false)                                    \
  X(QString, classify_low_medium_height, "0.5")                          \
  X(QString, classify_medium_high_height, "2.0")                         \
  X(QString, classify_low_vegetation_class, "low vegetation")            \
  X(QString, classify_medium_vegetation_class, "medium vegetation")      \
  X(QString, classify_high_vegetation_class, "high vegetation")          \
  X(QString, classify_ignore_classes, "noise")                           \
  X(int, classify_other_points, 0)                                       \
  X(bool, classify_explanation_shown, false)                             \
  /* Index (COPC) */                                                     \
  X(QString, index_input, "")                                            \
  X(QString, index_output, "")                                           \
  X(int, index_node_size, 2)                                             \
  /* 3D View and its panels */                                           \
  X(QString, view_file, "")                                              \
  X(bool, view_available, false)                                         \
  X(QString, view_status, "")                                            \
  X(bool, display_classes_shown, false)                                  \
  X(bool, edit_points_shown, false)                                      \
  X(int, edit_class, 2)                                                  \
  X(bool, fence_tool_on, false)                                          \
  X(bool, deleted_shown, false)                                          \
  X(QString, edit_status, "")                                            \
  X(bool, speed_test_shown, false)                                       \
  X(QString, speed_test_text, "")                                        \
  X(bool, stockpile_shown, false)                                        \
  X(QString, stockpile_text, "")                                         \
  /* Settings dialog */                                                  \
  X(bool, settings_shown, false)                                         \
  X(QString, settings_geoid, "")                                         \
  X(QString, settings_crs, "")                                           \
  X(int, settings_output_ext, 0)                                         \
  X(QString, settings_threads, "")                                       \
  X(QString, settings_ortho_ram, "")                                     \
  X(QString, settings_thin_index, "")                                    \
  X(QString, settings_folder_hint, "")                                   \
  X(QString, settings_saved_in, "")                                      \
  /* CRS picker and LDP design */                                        \
  X(bool, crs_picker_shown, false)                                       \
  X(QString, crs_picker_query, "")                                       \
  X(QStringList, crs_picker_results, QStringList())                      \
  X(QString, crs_picker_target, "")                                      \
  X(QString, crs_picker_title, "")                                       \
  X(bool, ldp_design_shown, false)                                       \
  X(QString, ldp_name, "")                                               \
  X(int, ldp_projection_type, 0)                                         \
  X(QString, ldp_lat, "")                                                \
  X(QString, ldp_lon, "")                                                \
  X(QString, ldp_k0, "1.000000")                                         \
  X(QString, ldp_false_easting, "10000")                                 \
  X(QString, ldp_false_northing, "10000")                                \
  X(QString, ldp_preview, "")                                            \
  X(bool, ldp_save_for_reuse, true)                                      \
  /* confirmations and About */                                          \
  X(bool, confirm_replace_shown, false)                                  \
  X(QString, confirm_replace_file, "")                                   \
  X(bool, confirm_copc_shown, false)                                     \
  X(QString, confirm_copc_file, "")                                      \
  X(bool, about_shown, false)                                            \
  X(QString, about_title, "")                                            \
  X(QString, about_details, "")                                          \
  X(QString, about_notices, "")                                          \
  X(QString, about_credit_line, "")

// Values computed from the stored ones, recomputed whenever one they read changes.
#define FERLO_MAIN_WINDOW_DERIVED(X)                                     \
  X(float, width_less_margins)                                           \
  X(int, tabs_per_row_max)                                               \
  X(int, tab_row_count)                                                  \
  X(int, tab_slots_per_row)                                              \
  X(float, page_area_stretch)                                            \
  X(bool, page_scrolls)                                                  \
  X(int, thin_preset_match)                                              \
  X(int, classify_preset_match)

// Lengths of the window's main layout that nothing writes.
#define FERLO_MAIN_WINDOW_CONSTANTS(X)                                   \
  X(float, window_padding, 12)                                           \
  X(float, window_spacing, 10)

// The 42 callbacks in declaration order.
#define FERLO_MAIN_WINDOW_CALLBACKS(X)                                   \
  X(close_about, ())                                                     \
  X(show_about, ())                                                      \
  X(close_speed_test, ())                                                \
  X(pick_path, (const QString& key))                                     \
  X(cancel_job, ())                                                      \
  X(ldp_field_edited, ())                                                \
  X(close_ldp_design, ())                                                \
  X(create_ldp, ())                                                      \
  X(export_ldp_definitions, ())                                          \
  X(import_ldp_definitions, ())                                          \
  X(normalize_ldp_angle, (const QString& key))                           \
  X(open_ldp_design, ())                                                 \
  X(cancel_copc_classify, ())                                            \
  X(classify_copc_anyway, ())                                            \
  X(add_merge_files, ())                                                 \
  X(clear_merge_files, ())                                               \
  X(remove_merge_file, (int row))                                        \
  X(open_geoid_folder, ())                                               \
  X(choose_crs, (int row))                                               \
  X(close_crs_picker, ())                                                \
  X(search_crs, (const QString& query))                                  \
  X(quit_app, ())                                                        \
  X(keep_output, ())                                                     \
  X(replace_output, ())                                                  \
  X(close_settings, ())                                                  \
  X(apply_settings, ())                                                  \
  X(open_settings, ())                                                   \
  X(start_job, ())                                                       \
  X(close_stockpile_volume, ())                                          \
  X(use_csv_output, ())                                                  \
  X(tab_changed, (int tab))                                              \
  X(view_tab_on_speed_test, ())                                          \
  X(view_tab_on_focus_lost, ())                                          \
  X(view_tab_on_class_preset, (int preset))                              \
  X(view_tab_on_class_toggle, (int row, bool on))                        \
  X(view_tab_on_edit_action, (int action))                               \
  X(view_tab_on_key, (const QString& text, bool pressed, bool repeat))   \
  X(view_tab_on_open, (const QString& path))                             \
  X(view_tab_on_pointer, (int kind, int button, float x, float y))       \
  X(view_tab_on_view_size, (float width, float height))                  \
  X(view_tab_on_wheel, (float delta))                                    \
  X(view_tab_on_view_slot, (int slot, bool keep))
// clang-format on
