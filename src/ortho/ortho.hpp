// Orthomosaics: a north-up GeoTIFF of 8-bit RGB or RGBA pixels decoded whole into memory,
// and the pixel under a map coordinate.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

typedef struct tiff TIFF;

namespace ferlo {

// Zero-filled pixel memory. Taken with calloc, so the system hands the pages out as they are
// first written rather than when the buffer is made.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Empty (data() null) when the memory cannot be had.
  static PixelBuffer zeroed(uint64_t size);
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  uint64_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  uint64_t size_ = 0;
};

struct OrthoImage {
  std::string path;
  PixelBuffer pixels;                 // width x height x bands, interleaved, the north row first
  double origin_x = 0, origin_y = 0;  // upper-left corner of the upper-left pixel
  double pixel_size_x = 0, pixel_size_y = 0;  // both positive; rows run south
  uint64_t bands = 0;                         // 3 (RGB) or 4 (RGBA)
  uint32_t width = 0, height = 0;
};

// Raster point (0, 0) in model units, and the pixel sizes eastwards and southwards.
struct Georeferencing {
  double origin_x = 0, origin_y = 0;
  double pixel_size_x = 0, pixel_size_y = 0;
};

// From ModelPixelScale with ModelTiepoint, else an axis-aligned ModelTransformation.
Result<Georeferencing> read_georeferencing(TIFF* tif, std::string_view path);

// Decodes the first image of the file, its strips or tiles in parallel on the pool, after
// checking its pixel type, its georeferencing and its decoded size against `ceiling` bytes.
// A file marked PixelIsPoint is tied to pixel centres, and its origin is moved to the corner;
// the strips or tiles that a sparse file leaves out read as 0 (no imagery).
Result<OrthoImage> load_orthomosaic(std::string_view path, uint64_t ceiling);

// Gigabytes (decimal) as a byte count: truncated; negative or NaN gives 0, beyond the
// largest count the largest count.
uint64_t gigabytes_to_bytes(double gigabytes);

enum class PixelKind { Outside, Blank, Colour };
struct OrthoSample {
  PixelKind kind = PixelKind::Outside;
  uint8_t r = 0, g = 0, b = 0;
};

// The pixel whose area holds (x, y): outside the image; blank when its alpha is 0 or it is
// black (no imagery); else its colour.
OrthoSample ortho_pixel_at(const OrthoImage& image, double x, double y);

}  // namespace ferlo
