/*
 * Builds a synthetic landscape from a seed and samples it one laser pulse at a time. The Scene
 * constructor settles slope and banks first, then plants a grid of square cells, because buildings
 * are set on the finished ground; sampling afterwards only reads the scene. Flight steps through
 * positions, lines and strips, and hands each place and beam angle to Scene::sample. That tries
 * stray noise, building, car, tree and open land in turn and fills the pulse with the first that
 * applies. Equal seeds repeat a survey only while the order of the random draws stays the same.
 */
#include "fixture_scene.hpp"

#include <algorithm>
#include <cmath>

namespace ferlo::fixture {
namespace {

// Buildings, trees and cars are placed wholly inside their cell, so a pulse has to be tested
// against one cell alone.
constexpr double kCellSize = 50.0;  // metres; each cell holds a building, a grove or open land

// Moves the caller's state on, so repeated calls give a sequence.
uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// k must be 1 to 63, since a shift by 64 is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Quintic fade: smooth hills without visible lattice creases.
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

// Varies the base by up to 15 percent: 16000 gives 13600 to 18400. The clamp comes before the cast
// because converting an out-of-range double is undefined.
uint16_t scaled_intensity(double base, Prng& rng) {
  const double v = base * rng.range(0.85, 1.15);
  return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}

// One shade is added to all four channels, so points differ in brightness and keep roughly the
// same hue.
void set_colour(Return& r, int red, int green, int blue, int nir, Prng& rng) {
  const int shade = static_cast<int>(rng.range(-12, 12));
  r.rgb[0] = static_cast<uint8_t>(std::clamp(red + shade, 0, 255));
  r.rgb[1] = static_cast<uint8_t>(std::clamp(green + shade, 0, 255));
  r.rgb[2] = static_cast<uint8_t>(std::clamp(blue + shade, 0, 255));
  r.nir = static_cast<uint8_t>(std::clamp(nir + shade, 0, 255));
}

// A random direction without transcendental functions.
void unit_vector(Prng& rng, double& nx, double& ny) {
  for (;;) {
    nx = rng.range(-1, 1);
    ny = rng.range(-1, 1);
    const double len = std::sqrt(nx * nx + ny * ny);
    // Points outside the unit circle are drawn again, as the corners of the square would favour
    // diagonal directions; very short ones are refused to keep the division well scaled. The
    // number of draws used therefore varies.
    if (len > 0.3 && len <= 1) {
      nx /= len;
      ny /= len;
      return;
    }
  }
}

// 0 below 0, 1 above 1, a smooth rise between.
double smooth_step(double t) {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  return t * t * (3 - 2 * t);
}

// The height is above the ground, not above sea level; exactly 1 m counts as medium and exactly 3
// m as high.
uint8_t vegetation_class(double height) {
  if (height < 1.0) return kLowVegetation;
  if (height < 3.0) return kMediumVegetation;
  return kHighVegetation;
}

// Clears the slot first, since the caller reuses one Pulse. There is no bounds check: callers must
// respect the capacity of returns, and the longest chain is the four of hit_tree.
Return& add_return(Pulse& p, double x, double y, double z, uint8_t truth) {
  Return& r = p.returns[p.count++];
  r = Return{};
  r.x = x;
  r.y = y;
  r.z = z;
  r.truth = truth;
  return r;
}

Return& add_ground(Pulse& p, double x, double y, double g, double intensity, Prng& rng) {
  Return& r = add_return(p, x, y, g + rng.range(-0.03, 0.03), kGround);
  r.intensity = scaled_intensity(intensity, rng);
  set_colour(r, 125, 110, 82, 110, rng);
  return r;
}

// The ground height g serves only to class the return by its height above it.
Return& add_vegetation(Pulse& p, double x, double y, double z, double g, double intensity,
                       Prng& rng) {
  Return& r = add_return(p, x, y, z, vegetation_class(z - g));
  r.intensity = scaled_intensity(intensity, rng);
  set_colour(r, 62, 118, 48, 210, rng);
  return r;
}

}  // namespace

// Spreads one seed over the four state words. Even seed 0 cannot leave all four at zero, a state
// in which next would return 0 forever.
Prng::Prng(uint64_t seed) {
  uint64_t state = seed;
  for (uint64_t& s : s_) s = splitmix64(state);
}

// The xoshiro256** step. The result and t are taken from the old s_[1], so both lines must stay
// ahead of the updates, whose order matters as well.
uint64_t Prng::next() {
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// Turns a seed and a salt into a new seed, giving each user a stream of its own. The rotation
// keeps small values of a and b from cancelling: without it, (1, 1) would equal (0, 0).
uint64_t mix64(uint64_t a, uint64_t b) {
  uint64_t state = a ^ rotl(b, 32) ^ 0x6a09e667f3bcc909ull;
  return splitmix64(state);
}

Scene::Scene(uint64_t seed, double min_x, double min_y, double width, Terrain terrain)
    : seed_(seed), terrain_(terrain), min_x_(min_x), min_y_(min_y), width_(width) {
  Prng rng(mix64(seed, 0x5ce9e));
  base_z_ = rng.range(5, 40);
  slope_x_ = rng.range(-0.02, 0.02);
  slope_y_ = rng.range(-0.02, 0.02);
  if (terrain_ == Terrain::kFlat) {
    // Leaves a grade of at most 0.005, half a metre in 100 m.
    slope_x_ *= 0.25;
    slope_y_ *= 0.25;
  } else if (terrain_ == Terrain::kSteep) {
    // A mountainside: a grade of 0.45 to 0.7 (24 to 35 degrees) in some direction.
    double nx, ny;
    unit_vector(rng, nx, ny);
    const double grade = rng.range(0.45, 0.7);
    slope_x_ = nx * grade;
    slope_y_ = ny * grade;
  }
  if (terrain_ == Terrain::kHilly || terrain_ == Terrain::kSteep) plant_banks(rng);
  // A width of 113 m gives 3 cells a side; the minimum of 1 keeps the grid from being empty.
  cells_ = std::max(1, static_cast<int>(std::ceil(width / kCellSize)));
  grid_.resize(static_cast<size_t>(cells_) * static_cast<size_t>(cells_));
  // Each cell seeds its own generator, so this order decides where objects sit in the lists but
  // not what a cell holds.
  for (int cy = 0; cy < cells_; ++cy) {
    for (int cx = 0; cx < cells_; ++cx) plant_cell(cx, cy);
  }
}

void Scene::plant_banks(Prng& rng) {
  const double centre = width_ / 2;
  if (terrain_ == Terrain::kHilly) {
    // A stream channel: a bank down, a flat bed, a bank up.
    double nx, ny;
    unit_vector(rng, nx, ny);
    // (nx + ny) * centre is the scene's centre measured along the direction, so the channel passes
    // within a fifth of the width of it.
    const double at = (nx + ny) * centre + rng.range(-0.2, 0.2) * width_;
    const double depth = rng.range(2, 4), bed = rng.range(12, 25);
    banks_.push_back({nx, ny, at, rng.range(1.5, 3), -depth});
    // The second bank undoes the first: with a depth of 3 and a bed of 20 the ground drops 3 m at
    // the first line and is back at its old level past the second.
    banks_.push_back({nx, ny, at + bed, rng.range(1.5, 3), depth});
    return;
  }
  // Terrace risers across the slope, each a steep step up the hill.
  const double grade = std::sqrt(slope_x_ * slope_x_ + slope_y_ * slope_y_);
  // The unit vector pointing uphill. The constructor gives steep land a grade of at least 0.45, so
  // the division is by a nonzero number.
  const double nx = slope_x_ / grade, ny = slope_y_ / grade;
  const double span = (std::fabs(nx) + std::fabs(ny)) * width_;
  // Across a 600 m scene sloping along x, span is 600 and the risers start near 150, 250 and 350
  // m, each moved by up to 10 m.
  const double first = (nx + ny) * centre - span / 4;
  for (int i = 0; i < 3; ++i) {
    // The braces evaluate from left to right, which fixes the order of the three draws; the
    // arguments of an ordinary call would not.
    banks_.push_back(
        {nx, ny, first + i * span / 6 + rng.range(-10, 10), rng.range(1.5, 3), rng.range(2, 4)});
  }
}

// Value noise in [-1, 1] on a unit lattice, smoothly interpolated.
double Scene::noise(double u, double v, uint64_t salt) const {
  const double fu = std::floor(u), fv = std::floor(v);
  const auto iu = static_cast<int64_t>(fu), iv = static_cast<int64_t>(fv);
  // The value at a lattice corner is hashed from its coordinates, so neighbouring squares agree on
  // the corners they share and the surface has no jumps.
  auto corner = [&](int64_t a, int64_t b) {
    const uint64_t h =
        mix64(seed_ ^ salt, (static_cast<uint64_t>(a) << 32) ^ static_cast<uint64_t>(b));
    // Keeps the top 53 bits, all that a double holds exactly, scales them to [0, 2) and shifts
    // them to [-1, 1).
    return static_cast<double>(h >> 11) * 0x1.0p-52 - 1.0;
  };
  const double tu = fade(u - fu), tv = fade(v - fv);
  const double c00 = corner(iu, iv), c10 = corner(iu + 1, iv);
  const double c01 = corner(iu, iv + 1), c11 = corner(iu + 1, iv + 1);
  const double low = c00 + (c10 - c00) * tu, high = c01 + (c11 - c01) * tu;
  return low + (high - low) * tv;
}

// Adds waves of different size to the sloping plane. The divisor is a wave's lattice spacing in
// metres, the factor its height, and the last argument a salt that keeps the waves unrelated;
// hit_open uses salt 4.
double Scene::base_ground(double u, double v) const {
  const double plane = base_z_ + slope_x_ * u + slope_y_ * v;
  switch (terrain_) {
    case Terrain::kRolling:
      break;
    case Terrain::kFlat:
      return plane + 0.4 * noise(u / 90, v / 90, 1) + 0.1 * noise(u / 7, v / 7, 3);
    case Terrain::kHilly:
      return plane + 12.0 * noise(u / 160, v / 160, 1) + 4.0 * noise(u / 50, v / 50, 2) +
             0.25 * noise(u / 7, v / 7, 3);
    case Terrain::kSteep:
      return plane + 14.0 * noise(u / 130, v / 130, 1) + 5.0 * noise(u / 45, v / 45, 2) +
             0.3 * noise(u / 7, v / 7, 3);
  }
  return plane + 6.0 * noise(u / 180, v / 180, 1) + 2.0 * noise(u / 45, v / 45, 2) +
         0.25 * noise(u / 7, v / 7, 3);
}

// Takes world coordinates. A bank adds nothing before its line, its full height one width past it
// and a smooth rise between: 3 m high and 2 m wide, it adds 1.5 m at 1 m past the line.
double Scene::ground(double x, double y) const {
  const double u = x - min_x_, v = y - min_y_;
  double g = base_ground(u, v);
  for (const Bank& b : banks_)
    g += b.height * smooth_step((b.nx * u + b.ny * v - b.offset) / b.width);
  return g;
}

Building Scene::make_building(double x0, double y0, Prng& rng) const {
  if (terrain_ == Terrain::kRolling) {
    // The centre lies 19 to 31 m into the cell and the half sizes reach at most 13 m, so the walls
    // stay at least 6 m from its edge.
    const double w = rng.range(10, 26), d = rng.range(8, 18);
    const double x = x0 + rng.range(19, 31), y = y0 + rng.range(19, 31);
    Building b{x - w / 2,    y - d / 2,          x + w / 2, y + d / 2,
               ground(x, y), rng.range(3.5, 12), 0,         w >= d};
    if (rng.chance(0.5)) b.ridge_rise = rng.range(1.5, 4);
    return b;
  }
  // 10 to 40 m, wholly inside the cell; on a slope the floor is level with the highest
  // ground under the footprint and the walls reach down to the ground below.
  const double w = rng.range(10, 40), d = rng.range(10, 40);
  // Leaves 2 m to the cell's edge, more than the margin hit_building uses for walls; at the full
  // 40 m the centre can still move between 22 and 28 m.
  const double x = x0 + rng.range(w / 2 + 2, kCellSize - w / 2 - 2);
  const double y = y0 + rng.range(d / 2 + 2, kCellSize - d / 2 - 2);
  Building b{x - w / 2, y - d / 2, x + w / 2, y + d / 2, 0, rng.range(3.5, 12), 0, w >= d};
  b.floor_z = std::max({ground(x, y), ground(b.min_x, b.min_y), ground(b.max_x, b.min_y),
                        ground(b.min_x, b.max_y), ground(b.max_x, b.max_y)});
  if (rng.chance(0.5)) b.ridge_rise = rng.range(1.5, 5);
  return b;
}

void Scene::plant_cars(const Cell& cell, double x0, double y0, Prng& rng) {
  // The cast cuts the fraction off, so a cell tries 0 to 5 cars.
  const int count = static_cast<int>(rng.range(0, 6));
  for (int i = 0; i < count; ++i) {
    const double length = rng.range(4.2, 4.9), breadth = rng.range(1.7, 1.95);
    const bool along_x = rng.chance(0.5);
    const double w = along_x ? length : breadth, d = along_x ? breadth : length;
    const double x = x0 + rng.range(w / 2 + 1, kCellSize - w / 2 - 1);
    const double y = y0 + rng.range(d / 2 + 1, kCellSize - d / 2 - 1);
    const Car car{x - w / 2, y - d / 2, x + w / 2, y + d / 2, rng.range(1.4, 1.7), along_x};
    if (cell.building >= 0) {
      // Parked beside the building, not inside it.
      const Building& b = buildings_[static_cast<size_t>(cell.building)];
      // Two rectangles overlap when they do so in x and in y; the extra metre keeps a gap to the
      // walls. A car that fails is dropped, not moved, so fewer may stand than were drawn.
      if (car.max_x > b.min_x - 1 && car.min_x < b.max_x + 1 && car.max_y > b.min_y - 1 &&
          car.min_y < b.max_y + 1) {
        continue;
      }
    }
    cars_.push_back(car);
  }
}

void Scene::plant_cell(int cx, int cy) {
  Prng rng(mix64(seed_, (static_cast<uint64_t>(cx) << 32) | static_cast<uint32_t>(cy)));
  Cell& cell =
      grid_[static_cast<size_t>(cy) * static_cast<size_t>(cells_) + static_cast<size_t>(cx)];
  const double x0 = min_x_ + cx * kCellSize, y0 = min_y_ + cy * kCellSize;
  // About 30 percent of the cells get a building, 35 percent trees, and the rest stay open.
  const double kind = rng.uniform();
  if (kind < 0.3) {
    // Stored as an index, because the list may move in memory as it grows.
    cell.building = static_cast<int>(buildings_.size());
    buildings_.push_back(make_building(x0, y0, rng));
  } else if (kind < 0.65) {
    // A cell's trees lie next to each other in the shared list, so a start and a count describe
    // them; cars work the same way.
    cell.first_tree = static_cast<uint32_t>(trees_.size());
    cell.tree_count = static_cast<uint32_t>(rng.range(4, 13));
    for (uint32_t i = 0; i < cell.tree_count; ++i) {
      Tree t;
      t.radius = rng.range(1.5, 5);
      t.x = x0 + rng.range(t.radius, kCellSize - t.radius);
      t.y = y0 + rng.range(t.radius, kCellSize - t.radius);
      t.top = rng.range(4, 22);
      t.crown_base = t.top * rng.range(0.3, 0.6);
      trees_.push_back(t);
    }
  }
  // Cars stand in the open and beside buildings, never under trees.
  const bool open = kind >= 0.65, built = kind < 0.3;
  if (terrain_ != Terrain::kRolling && (open || built)) {
    cell.first_car = static_cast<uint32_t>(cars_.size());
    plant_cars(cell, x0, y0, rng);
    // Counted afterwards, because plant_cars may drop some of the cars it draws.
    cell.car_count = static_cast<uint32_t>(cars_.size()) - cell.first_car;
  }
}

// Returns null outside the grid. In a scene 100 m wide the point at exactly 100 m falls in cell 2
// of 0 to 1, and sample then treats it as open land.
const Scene::Cell* Scene::cell_at(double x, double y) const {
  const auto cx = static_cast<int>(std::floor((x - min_x_) / kCellSize));
  const auto cy = static_cast<int>(std::floor((y - min_y_) / kCellSize));
  if (cx < 0 || cy < 0 || cx >= cells_ || cy >= cells_) return nullptr;
  return &grid_[static_cast<size_t>(cy) * static_cast<size_t>(cells_) + static_cast<size_t>(cx)];
}

double Scene::roof(const Building& b, double x, double y) const {
  const double flat = b.floor_z + b.eave;
  if (b.ridge_rise == 0) return flat;
  // Half the building's size across the ridge, the distance over which the roof falls to the
  // eaves.
  const double half = b.ridge_along_x ? (b.max_y - b.min_y) / 2 : (b.max_x - b.min_x) / 2;
  const double off =
      b.ridge_along_x ? std::fabs(y - (b.min_y + half)) : std::fabs(x - (b.min_x + half));
  // With a rise of 3 m and a half size of 5 m, a point 2.5 m from the ridge is 1.5 m above the
  // eaves.
  return flat + b.ridge_rise * (1 - off / half);
}

// True means the pulse is complete; false leaves it without returns for the next test. hit_car and
// hit_tree follow the same rule.
bool Scene::hit_building(const Cell& c, double x, double y, double g, Prng& rng, Pulse& p) const {
  if (c.building < 0) return false;
  const Building& b = buildings_[static_cast<size_t>(c.building)];
  const bool inside = x >= b.min_x && x <= b.max_x && y >= b.min_y && y <= b.max_y;
  if (inside) {
    Return& r = add_return(p, x, y, roof(b, x, y) + rng.range(-0.02, 0.02), kBuilding);
    const bool tiles = b.ridge_rise > 0;
    r.intensity = scaled_intensity(tiles ? 11000 : 23000, rng);
    if (tiles) {
      set_colour(r, 168, 82, 60, 70, rng);
    } else {
      set_colour(r, 150, 150, 148, 90, rng);
    }
    return true;
  }
  // A beam grazing a wall: one return on the wall, the rest of the energy on the ground.
  const double margin = 0.5;
  const bool near = x >= b.min_x - margin && x <= b.max_x + margin && y >= b.min_y - margin &&
                    y <= b.max_y + margin;
  // The draw happens only close to a wall. The 40 percent that miss go on to the later tests.
  if (!near || !rng.chance(0.6)) return false;
  Return& wall = add_return(p, x, y, b.floor_z + rng.range(0.2, b.eave), kBuilding);
  wall.intensity = scaled_intensity(7000, rng);
  set_colour(wall, 205, 192, 170, 80, rng);
  add_ground(p, x, y, g, 9000, rng);
  return true;
}

bool Scene::hit_car(const Cell& c, double x, double y, double g, Prng& rng, Pulse& p) const {
  for (uint32_t i = 0; i < c.car_count; ++i) {
    const Car& car = cars_[c.first_car + i];
    if (x < car.min_x || x > car.max_x || y < car.min_y || y > car.max_y) continue;
    // The cabin over the middle half of its length, bonnet and boot lower.
    const double t = car.along_x ? (x - car.min_x) / (car.max_x - car.min_x)
                                 : (y - car.min_y) / (car.max_y - car.min_y);
    // A car 1.6 m high is 0.88 m at bonnet and boot. Heights are taken from the ground under the
    // pulse, so a car follows the slope.
    const double top = t > 0.25 && t < 0.75 ? car.height : 0.55 * car.height;
    Return& r = add_return(p, x, y, g + top + rng.range(-0.02, 0.02), kVehicle);
    r.intensity = scaled_intensity(14000, rng);
    set_colour(r, 40, 60, 150, 60, rng);
    return true;
  }
  return false;
}

bool Scene::hit_tree(const Cell& c, double x, double y, double g, Prng& rng, Pulse& p) const {
  double best = -1;
  const Tree* hit = nullptr;
  for (uint32_t i = 0; i < c.tree_count; ++i) {
    const Tree& t = trees_[c.first_tree + i];
    const double dx = x - t.x, dy = y - t.y;
    const double d2 = (dx * dx + dy * dy) / (t.radius * t.radius);
    if (d2 >= 1) continue;
    // The crown is the upper half of an ellipsoid: at d2 = 0.75 the surface is halfway between
    // base and top. Where crowns overlap, the highest surface takes the pulse.
    const double top = t.crown_base + (t.top - t.crown_base) * std::sqrt(1 - d2);
    if (top > best) {
      best = top;
      hit = &t;
    }
  }
  if (!hit) return false;
  int returns = 1;
  // The draws are chained: 20 percent of pulses keep one return, 36 percent two, 28.6 percent
  // three and 15.4 percent four.
  if (rng.chance(0.8)) ++returns;
  if (returns == 2 && rng.chance(0.55)) ++returns;
  if (returns == 3 && rng.chance(0.35)) ++returns;
  const bool reaches_ground = returns > 1 && rng.chance(0.65);
  const double lean = p.scan_angle / 57.29577951308232;  // later returns drift along the beam
  double z = g + best + rng.range(-0.1, 0.1);
  double intensity = 9000;
  add_vegetation(p, x, y, z, g, intensity, rng);
  for (int i = 1; i < returns; ++i) {
    intensity *= 0.6;
    const bool last = i == returns - 1;
    // Keeps 35 to 90 percent of the height left above 0.15 m, so each return is lower than the one
    // before: from 10.15 m a draw of 0.5 leads to 5.15 m.
    const double next_z = g + 0.15 + (z - g - 0.15) * rng.range(0.35, 0.9);
    // Uses the angle in radians in place of its tangent: 10 m below the crown's surface at 20
    // degrees gives a shift of about 3.5 m.
    const double shift = (g + best - next_z) * lean;
    if (last && reaches_ground) {
      add_ground(p, x + shift, y, g, intensity, rng);
    } else {
      add_vegetation(p, x + shift, y, next_z, g, intensity, rng);
    }
    z = next_z;
  }
  return true;
}

void Scene::hit_open(double x, double y, double g, Prng& rng, Pulse& p) const {
  // Comes from the place and not from rng, so shrubs form patches that a later pass meets again.
  const double shrub = noise((x - min_x_) / 12, (y - min_y_) / 12, 4);
  if (shrub > 0.55) {
    // The height grows from 0.2 m at the edge of a patch towards 2.7 m where the noise nears 1.
    const double height = 0.2 + (shrub - 0.55) / 0.45 * 2.5;
    add_vegetation(p, x, y, g + height * rng.range(0.7, 1.0), g, 8000, rng);
    if (rng.chance(0.5)) add_ground(p, x, y, g, 6000, rng);
    return;
  }
  add_ground(p, x, y, g, 16000, rng);
}

// Each way through adds at least one return, which RecordSource relies on. Stray points are drawn
// first and replace the whole pulse.
void Scene::sample(double x, double y, double angle, Prng& rng, Pulse& p) const {
  p.count = 0;
  p.scan_angle = angle;
  const double g = ground(x, y);
  if (rng.chance(0.0008)) {
    Return& r = add_return(p, x, y, g - rng.range(0.5, 12), kLowNoise);
    r.intensity = scaled_intensity(1500, rng);
    set_colour(r, 20, 20, 20, 20, rng);
    return;
  }
  if (rng.chance(0.0002)) {
    Return& r = add_return(p, x, y, g + rng.range(40, 250), kHighNoise);
    r.intensity = scaled_intensity(800, rng);
    set_colour(r, 230, 230, 235, 40, rng);
    return;
  }
  const Cell* c = cell_at(x, y);
  if (c && hit_building(*c, x, y, g, rng, p)) return;
  if (c && hit_car(*c, x, y, g, rng, p)) return;
  if (c && hit_tree(*c, x, y, g, rng, p)) return;
  hit_open(x, y, g, rng, p);
}

Flight::Flight(const Scene& scene, uint64_t seed, double pulse_spacing)
    : scene_(scene), rng_(mix64(seed, 0xf1167)), spacing_(pulse_spacing) {
  const double w = scene.width();
  // Strips are at most 250 m wide. A 113 m scene gets one strip of 282 lines with 282 pulses each;
  // the minimum of 1 on each count keeps next within its ranges.
  strips_ = std::max(1, static_cast<int>(std::ceil(w / 250.0)));
  strip_width_ = w / strips_;
  per_line_ = std::max(1, static_cast<int>(strip_width_ / spacing_));
  lines_ = std::max(1, static_cast<int>(w / spacing_));
  // Adjusted standard GPS time (GPS seconds minus 10^9), some day in 2020.
  gps_start_ = 2.8e8 + std::floor(rng_.range(0, 1e6));
}

// Works out one pulse from the counters, then moves them on. It has no end: the caller decides how
// many pulses to take.
void Flight::next(Pulse& p) {
  // Odd strips are flown southwards; the mirror sweeps back and forth across the strip.
  const bool south = strip_ % 2 == 1;
  const int line = south ? lines_ - 1 - line_ : line_;
  const bool forward = line_ % 2 == 0;
  // Every other line runs backwards, so consecutive pulses stay close to each other.
  const int across = forward ? pos_ : per_line_ - 1 - pos_;
  const double half = strip_width_ / 2;
  const double x =
      scene_.min_x() + strip_ * strip_width_ + (across + 0.5 + rng_.range(-0.15, 0.15)) * spacing_;
  const double y = scene_.min_y() + (line + 0.5 + rng_.range(-0.15, 0.15)) * spacing_;
  const double from_centre = x - (scene_.min_x() + strip_ * strip_width_ + half);
  // The scanner covers the strip with +-20 degrees; flying south turns the sign around.
  const double angle = 20.0 * from_centre / half * (south ? -1 : 1);
  // Resets the pulse and sets its angle and returns; the fields below are not touched by it.
  scene_.sample(x, y, angle, rng_, p);
  p.scan_direction = forward;
  p.edge_of_line = pos_ == per_line_ - 1;
  // The number goes on rising over repeated passes: with 2 strips, the first strip of the second
  // pass is 3.
  p.point_source_id = static_cast<uint16_t>(1 + strip_ + pass_ * strips_);
  // 100 kHz pulses; two minutes to turn between strips.
  p.gps_time = gps_start_ + static_cast<double>(pulses_) * 1e-5 +
               static_cast<double>(strip_ + pass_ * strips_) * 120.0;
  ++pulses_;
  // The counters turn like an odometer: position, line, strip, then pass. A new pass covers the
  // same ground with fresh jitter, since rng_ and pulses_ are not reset.
  if (++pos_ < per_line_) return;
  pos_ = 0;
  if (++line_ < lines_) return;
  line_ = 0;
  if (++strip_ < strips_) return;
  strip_ = 0;
  ++pass_;
}

}  // namespace ferlo::fixture
