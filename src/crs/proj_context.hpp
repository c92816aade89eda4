// PROJ, the projection library, behind one context per thread. PROJ's own log output is
// silenced; its last error message is kept and shown inside our texts instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ferlo {

// Success when PROJ builds a coordinate reference system from the PROJ string; PROJ's
// error text otherwise.
Status proj_accepts_crs(std::string_view proj);

// A transformation between two coordinate systems given as PROJ strings. Geographic
// coordinates are longitude and latitude in degrees, in that order. An object belongs to
// the thread that created it (PROJ objects are not thread-safe): create one per thread.
class ProjTransform {
 public:
  static Result<ProjTransform> create(std::string_view from, std::string_view to);
  ProjTransform(ProjTransform&& o) noexcept;
  ProjTransform& operator=(ProjTransform&& o) noexcept;
  ProjTransform(const ProjTransform&) = delete;
  ProjTransform& operator=(const ProjTransform&) = delete;
  ~ProjTransform();

  // Transforms one point in place; false when PROJ cannot transform it.
  bool transform(double& x, double& y, double& z) const;

  // Transforms n points (x, y with z = 0) in place in one call; a point PROJ cannot
  // transform, or whose result is not finite, comes back as infinity in x and y.
  void transform_xy(double* x, double* y, size_t n) const;

 private:
  explicit ProjTransform(void* pj) : pj_(pj) {}
  void* pj_ = nullptr;  // PJ*
};

}  // namespace ferlo
