// A job of the desktop program, described whole before it starts: every path and parameter has
// been read from the page and checked. A job is moved, never shared: from the builder to the
// pending slot or the worker, and from the slot to the worker. Its log summary travels with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "classify/params.hpp"
#include "thin/params.hpp"

namespace ferlo::gui {

// The eight kinds, in the order every per-kind table follows. Paths are the fields' trimmed
// texts, as typed.
struct HeightJob {
  std::string input;
  std::string output;
  std::string geoid;
  std::string crs;
  bool to_ellipsoidal = false;
  bool keep_outside = false;
};
struct LevelShiftJob {
  std::string input;
  std::string output;
  double shift = 0;
};
struct ReprojectJob {
  std::string input;
  std::string output;
  std::string from;
  std::string to;
};
struct ColorizeJob {
  std::string input;
  std::string output;
  std::string ortho;
};
struct MergeJob {
  std::vector<std::string> inputs;
  std::string output;
  bool drop_extra_bytes = false;
};
struct ThinJob {
  thin::ThinParams params;
  std::string input;
  std::string output;
};
struct ClassifyJob {
  ClassifyParams params;
  std::string input;
  std::string output;
};
struct IndexJob {
  std::string input;
  std::string output;
  double memory_gb = 4.0;  // decimal gigabytes
  uint32_t span = 128;
};

using Job = std::variant<HeightJob, LevelShiftJob, ReprojectJob, ColorizeJob, MergeJob, ThinJob,
                         ClassifyJob, IndexJob>;

// A job with its log summary.
struct JobWithSummary {
  Job job;
  std::string summary;
};

// A finished job: its log text, or one error text ("cancelled" exactly for a cancelled job).
using JobResult = Result<std::string>;

inline constexpr const char* kCancelled = "cancelled";

// The output of any kind.
std::string& job_output(Job& job);
const std::string& job_output(const Job& job);

// Every file the job reads: its point files, and the geoid grid or orthomosaic it uses.
std::vector<std::string> job_inputs(const Job& job);

// 0 to 7, the position of the kind above.
inline size_t job_kind(const Job& job) { return job.index(); }

// "Classify\n  cloth  {} (threshold {})\n  in     {}\n  ->     {}".
std::string classify_job_summary(const ClassifyJob& job);

// "Index\n  points  {}\n  span    {}\n  ->      {}".
std::string index_job_summary(const IndexJob& job, uint64_t points);

// "Merge\n  files {}\n  points {}\n  ->    {}": the plan's input count and point total.
std::string merge_job_summary(const MergeJob& job, size_t files, uint64_t points);

// "Thin\n  in    {}\n  ->    {}".
std::string thin_job_summary(const ThinJob& job);

// What a crash record says about the running job: the kind's word, then its fields.
std::string running_job_text(const Job& job);

}  // namespace ferlo::gui
