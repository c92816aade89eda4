// Each kind of job in a file of its own: the builder of the page that makes it, its log
// summary, the arm that runs it on the worker thread and its rows in a crash record. The
// dispatchers (job_builder.cpp, job_runner.cpp, job.cpp) only choose among these.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "bin/gui/job.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/settings.hpp"

namespace ferlo::gui {

// What an arm is given on the worker thread besides its job: the job's progress callback, a
// status line it may post to the window (the Colorize job's "loading ..."), and the program's
// settings, of which it takes a fresh copy when it needs one.
struct ArmContext {
  ProgressCallback progress;
  std::function<void(const std::string&)> show_status;
  const SettingsStore* settings = nullptr;
};

// Adjust to Geoid (tab 0): a HeightJob, or a LevelShiftJob for the constant level mode.
Result<JobWithSummary> build_adjust_job(const MainWindowState& window, const GuiSettings& settings);
JobResult run_height_arm(HeightJob& job, const ArmContext& context);
JobResult run_level_shift_arm(LevelShiftJob& job, const ArmContext& context);
std::string running_rows(const HeightJob& job);
std::string running_rows(const LevelShiftJob& job);

// Reproject (tab 1).
Result<JobWithSummary> build_reproject_job(const MainWindowState& window,
                                           const GuiSettings& settings);
JobResult run_reproject_arm(ReprojectJob& job, const ArmContext& context);
std::string running_rows(const ReprojectJob& job);

// Colorize (tab 2).
Result<JobWithSummary> build_colorize_job(const MainWindowState& window,
                                          const GuiSettings& settings);
JobResult run_colorize_arm(ColorizeJob& job, const ArmContext& context);
std::string running_rows(const ColorizeJob& job);

// Merge (tab 3).
Result<JobWithSummary> build_merge_job(const MainWindowState& window, const GuiSettings& settings);
JobResult run_merge_arm(MergeJob& job, const ArmContext& context);
std::string running_rows(const MergeJob& job);

// Thin Points (tab 4).
// The classes of the From class menu's entries 1 to 11, in menu order; entry 0 is "Any class"
// and the last entry "Several classes...".
inline constexpr std::array<uint8_t, 11> kThinMenuClasses{2, 1, 0, 6, 5, 4, 3, 9, 11, 7, 17};
// The class filter of a From class entry: none for "Any class" (or below), one class for a
// class entry, the typed list for any later entry.
Result<std::optional<std::vector<uint8_t>>> thin_class_filter_text(int menu_index,
                                                                   const QString& classes);
Result<JobWithSummary> build_thin_job(const MainWindowState& window, const GuiSettings& settings);
JobResult run_thin_arm(ThinJob& job, const ArmContext& context);
std::string running_rows(const ThinJob& job);

// Classify (tab 5): the fields checked in their order into the parameter record; the arm runs
// the classification steps of the command line with the job's progress scale.
Result<JobWithSummary> build_classify_job(const MainWindowState& window,
                                          const GuiSettings& settings);
JobResult run_classify_arm(ClassifyJob& job, const ArmContext& context);
std::string running_rows(const ClassifyJob& job);

// Index (COPC) (tab 6): span 32, 64, 128 or 256 by the node size (128 for any other choice),
// the settings' index allowance, and the input's point count for the summary.
Result<JobWithSummary> build_index_job(const MainWindowState& window, const GuiSettings& settings);
JobResult run_index_arm(IndexJob& job, const ArmContext& context);
std::string running_rows(const IndexJob& job);

// The rows a kind without its own yet gives: the output alone.
std::string output_row(const std::string& output);

}  // namespace ferlo::gui
