// The classify operation: reads a LAS or LAZ cloud up to four times and writes a copy in
// which only class bytes differ.
//
// Pass 1 fills the surface grid (the cloth raster, or the TIN grid with TIN settings), the
// ground filter turns it into the ground surface, pass 2 (with buildings) fills the building
// grid, pass 3 (with overhang) the overhang grid, and the output pass decides every point's
// class on the pool and writes the batch. Only the output pass creates a file; it is created
// new (never over an existing one) and removed if the run fails or is cancelled after that.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "building/building.hpp"
#include "classify/params.hpp"
#include "classify/report.hpp"
#include "csf/surface.hpp"
#include "lasio/header.hpp"

namespace ferlo {

// What every chunk of the output pass reads; nothing in it changes during the pass.
struct ClassifyContext {
  bool overhang_present = false;
  double overhang_height = 0;
  std::optional<Noise> noise;
  std::optional<VegetationBands> vegetation;
  std::array<bool, 256> ignored{};
  const ClothSurface* surface = nullptr;
  const OverhangGrid* overhang = nullptr;   // when overhang_present
  const BuildingMask* buildings = nullptr;  // when buildings_enabled
  bool buildings_enabled = false;
  uint8_t building_class = 0;
  std::optional<uint8_t> other_class;
  bool extended = false;
  bool only_unclassified = false;
  uint8_t ground_class = 2;
};

// The class of a raw record: byte 16 for point formats 6 to 10, else the low five bits of
// byte 15. A record too short for it is a broken invariant.
uint8_t raw_point_class(bool extended, std::span<const uint8_t> record);

// The signed 32-bit little-endian value at `offset`; a record too short is a broken invariant.
int32_t read_raw_i32(std::span<const uint8_t> record, size_t offset);

// Decides the class of every record of a run of whole records and writes it in place;
// returns the run's tallies.
ClassifyCounts classify_chunk(uint8_t* records, size_t count, uint16_t record_length,
                              const AxisTransforms& transforms, const ClassifyContext& ctx);

struct ClassifiedOutput {
  uint64_t points = 0;  // the input header's point count
  ClassifyCounts counts;
};

// The output pass. Progress reports (offset + records written, points x passes).
Result<ClassifiedOutput> write_classified(std::string_view input, std::string_view output,
                                          const ClassifyContext& ctx,
                                          const ProgressCallback& progress, uint64_t points,
                                          uint64_t passes, uint64_t progress_offset);

// The text followed by the advice to raise the surface's, or the building grid's, memory
// ceiling.
std::string add_max_ram_hint(std::string_view text);
std::string add_building_ram_hint(std::string_view text);

// How one progress scale covers a run: the input's `count` points are read `passes` times (2,
// plus one for the building reading, plus one for the overhang reading), every report is on
// the scale `total` = count x passes, and each reading's reports start at its offset (the
// ground-surface reading at 0). Products too large for 64 bits saturate.
struct ClassifyProgressPlan {
  uint64_t count = 0;
  uint64_t passes = 2;
  uint64_t total = 0;
  uint64_t building_offset = 0;
  uint64_t overhang_offset = 0;
  uint64_t writing_offset = 0;

  bool operator==(const ClassifyProgressPlan&) const = default;
};
ClassifyProgressPlan classify_progress_plan(uint64_t count, const ClassifyParams& params);

// Told the run's plan once it is fixed, before the first reading; false stops the run with
// "cancelled", as a progress report's false does.
using ProgressPlanHook = std::function<bool(const ClassifyProgressPlan&)>;

// Every step of a classification in its order, with its refusals, shared by both programs:
// the parameter check, the path rules, the COPC refusal, the class fit, the plan, the ground
// surface, the ground filter, the building and overhang readings and the writing pass. Returns
// the report, or the first failure's text.
Result<std::string> classify_steps(std::string_view input, std::string_view output,
                                   const ClassifyParams& params, const ProgressCallback& progress,
                                   const ProgressPlanHook& on_plan);

// The command line's road: the steps without a plan hook.
Result<std::string> classify_file(std::string_view input, std::string_view output,
                                  const ClassifyParams& params,
                                  const ProgressCallback& progress = {});

}  // namespace ferlo
