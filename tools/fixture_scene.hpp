// A synthetic airborne survey: terrain, buildings, trees and noise, flown strip by strip.
//
// Everything is driven by one seed through the generator's own PRNG and plain arithmetic
// (no library distributions, no transcendental functions per point), so a seed gives the
// same points on every platform and library version.
#pragma once

#include <cstdint>
#include <vector>

namespace ferlo::fixture {

// xoshiro256** seeded through splitmix64.
class Prng {
 public:
  explicit Prng(uint64_t seed);
  uint64_t next();
  // Uniform in [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  bool chance(double p) { return uniform() < p; }

 private:
  uint64_t s_[4];
};

// A stateless 64-bit mix of two words (splitmix64's finaliser).
uint64_t mix64(uint64_t a, uint64_t b);

// The ASPRS classes the scene's points truly belong to.
enum Truth : uint8_t {
  kGround = 2,
  kLowVegetation = 3,
  kMediumVegetation = 4,
  kHighVegetation = 5,
  kBuilding = 6,
  kLowNoise = 7,
  kHighNoise = 18,
  kVehicle = 64,  // a user-definable class: ASPRS has none for vehicles
};

// The land under the scene. Rolling is the generator's first scene (gentle hills, buildings of
// 8 to 26 m); flat, hilly and steep land also carry cars and buildings of 10 to 40 m, and the
// hilly and steep land steep banks (a stream channel, terrace steps).
enum class Terrain { kRolling, kFlat, kHilly, kSteep };

inline constexpr int kMaxReturns = 5;

struct Return {
  double x, y, z;
  uint16_t intensity;
  uint8_t truth;
  uint8_t rgb[3];
  uint8_t nir;
};

// One laser pulse and its returns, first to last.
struct Pulse {
  double gps_time = 0;
  double scan_angle = 0;  // degrees, positive to the right of the flight
  uint16_t point_source_id = 1;
  bool scan_direction = false;  // true while the mirror sweeps in the positive direction
  bool edge_of_line = false;    // the last pulse of a sweep
  int count = 0;
  Return returns[kMaxReturns];
};

struct Building {
  double min_x, min_y, max_x, max_y;
  double floor_z, eave, ridge_rise;  // ridge_rise 0: a flat roof
  bool ridge_along_x;
};

struct Car {
  double min_x, min_y, max_x, max_y, height;
  bool along_x;
};

// A steep bank: the ground rises by `height` across a band `width` wide where the distance
// along the unit normal (nx, ny) from the scene's corner passes `offset`.
struct Bank {
  double nx, ny, offset, width, height;
};

struct Tree {
  double x, y, radius;
  double crown_base, top;  // heights above the ground
};

// The scene over a square of `width` metres from (min_x, min_y).
class Scene {
 public:
  Scene(uint64_t seed, double min_x, double min_y, double width,
        Terrain terrain = Terrain::kRolling);

  double min_x() const { return min_x_; }
  double min_y() const { return min_y_; }
  double width() const { return width_; }
  double ground(double x, double y) const;
  // The returns of a pulse that meets the scene at (x, y), looking down at `angle` degrees.
  void sample(double x, double y, double angle, Prng& rng, Pulse& p) const;

 private:
  struct Cell {
    int building = -1;
    uint32_t first_tree = 0, tree_count = 0;
    uint32_t first_car = 0, car_count = 0;
  };
  void plant_cell(int cx, int cy);
  void plant_banks(Prng& rng);
  void plant_cars(const Cell& cell, double x0, double y0, Prng& rng);
  Building make_building(double x0, double y0, Prng& rng) const;
  double base_ground(double u, double v) const;
  const Cell* cell_at(double x, double y) const;
  double noise(double u, double v, uint64_t salt) const;
  double roof(const Building& b, double x, double y) const;
  bool hit_building(const Cell& c, double x, double y, double g, Prng& rng, Pulse& p) const;
  bool hit_tree(const Cell& c, double x, double y, double g, Prng& rng, Pulse& p) const;
  bool hit_car(const Cell& c, double x, double y, double g, Prng& rng, Pulse& p) const;
  void hit_open(double x, double y, double g, Prng& rng, Pulse& p) const;

  uint64_t seed_;
  Terrain terrain_;
  double min_x_, min_y_, width_;
  double base_z_, slope_x_, slope_y_;
  int cells_ = 1;
  std::vector<Cell> grid_;
  std::vector<Building> buildings_;
  std::vector<Tree> trees_;
  std::vector<Car> cars_;
  std::vector<Bank> banks_;
};

// Flies the scene: strips along Y, sweeps across each strip, pulses in time order. After the
// last strip the flight starts again as a new pass (new point source ids), so any number of
// pulses can be drawn.
class Flight {
 public:
  Flight(const Scene& scene, uint64_t seed, double pulse_spacing);
  void next(Pulse& p);

 private:
  const Scene& scene_;
  Prng rng_;
  double spacing_;
  int strips_, lines_, per_line_;
  double strip_width_;
  int strip_ = 0, line_ = 0, pos_ = 0, pass_ = 0;
  uint64_t pulses_ = 0;
  double gps_start_;
};

}  // namespace ferlo::fixture
