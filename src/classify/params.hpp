// The classification parameter record and its checks.
//
// Both programs fill one ClassifyParams from their own inputs and defaults; every step of a
// classify run takes its settings from it, and check_classify_params refuses a bad record
// before any file is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace ferlo {

// How stiff the cloth is; the value is the byte handed on from the command line.
enum class Scene : uint8_t { Flat = 0, Relief = 1, Steep = 2 };

struct TinSettings {
  double structure = 0;  // metres: one seed per block of this size
  double angle = 0;      // degrees
  double distance = 0;   // metres
  uint32_t max_rounds = 0;
};

struct CsfSettings {
  double threshold = 0;  // metres: the ground distance of both filters
  double pull = 0;       // metres per step
  uint32_t iterations = 0;
  Scene scene = Scene::Relief;
  bool slope_processing = false;
};

struct Noise {
  double margin = 0;  // metres below the ground
  uint8_t class_ = 0;
};

struct VegetationBands {
  double low_high = 0;     // metres above the ground; up to and including: low
  double medium_high = 0;  // up to and including: medium; above: high
  uint8_t low_class = 0;
  uint8_t medium_class = 0;
  uint8_t high_class = 0;
};

struct BuildingSettings {
  double cell = 0;        // metres
  double flatness = 0;    // metres: the largest RMS residual of a roof plane
  double min_area = 0;    // square metres
  double min_height = 0;  // metres above the ground
  double max_ram_gb = 0;  // decimal gigabytes
  uint8_t class_ = 0;
};

struct OverhangSettings {
  double height = 0;      // metres above the ground
  double cell = 0;        // metres
  double max_ram_gb = 0;  // decimal gigabytes
};

struct ClassifyParams {
  std::optional<TinSettings> tin;  // present: progressive TIN; absent: cloth
  std::optional<double> despike;   // metres
  std::optional<Noise> noise;
  std::optional<VegetationBands> vegetation;
  std::optional<BuildingSettings> buildings;
  std::optional<OverhangSettings> overhang;
  std::vector<uint8_t> ignore_classes;
  CsfSettings csf;
  double cloth_resolution = 0;  // metres
  double max_ram_gb = 0;        // decimal gigabytes
  std::optional<uint8_t> other_class;
  bool only_unclassified = false;
  bool accept_unsettled = false;
  bool allow_indexed_input = false;
  uint8_t ground_class = 2;
};

// A role a class is written for, named as the clash message names it.
struct ClassRole {
  std::string name;
  uint8_t class_ = 0;
};

// A usable size (is_usable_size): finite, and greater than zero by more than a subnormal.
bool is_positive(double v);
// Zero (of either sign) or greater, and finite.
bool is_not_negative(double v);

// Nothing, or the text of the first failing check of the TIN settings.
Status check_ptd_params(const TinSettings& tin);

// Nothing when no two roles share a class, else "{} and {} cannot both be class {}" for the
// first such pair (the earlier role first).
Status check_class_clash(const std::vector<ClassRole>& roles);

// Nothing when every check passes, else the text of the first failing check.
Status check_classify_params(const ClassifyParams& p);

}  // namespace ferlo
