// The TIFF decoder and encoder (libtiff, with the GeoTIFF tags libgeotiff registers) behind
// one place: a file read through a 1 MiB buffer, or bytes in memory; libtiff's messages kept
// per handle (never printed, so several decoders can run on several threads); the GeoTIFF
// tags read as numbers; a new file written through OutFile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"

typedef struct tiff TIFF;

namespace ferlo {

// GeoTIFF tags.
inline constexpr uint32_t kModelPixelScaleTag = 33550;
inline constexpr uint32_t kModelTiepointTag = 33922;
inline constexpr uint32_t kModelTransformationTag = 34264;
inline constexpr uint32_t kGeoKeyDirectoryTag = 34735;
inline constexpr uint16_t kGtRasterTypeGeoKey = 1025;
inline constexpr uint16_t kRasterPixelIsArea = 1;
inline constexpr uint16_t kRasterPixelIsPoint = 2;

// An open TIFF file (or buffer), positioned on its first image.
class TiffReader {
 public:
  // Errors: the system's text when the file cannot be opened, else libtiff's.
  static Result<TiffReader> open_file(std::string_view path);
  // The bytes must outlive the reader.
  static Result<TiffReader> open_memory(const uint8_t* data, size_t size);

  TiffReader(TiffReader&&) noexcept;
  TiffReader& operator=(TiffReader&&) noexcept;
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;
  ~TiffReader();

  TIFF* get() const;
  // The size of the file (or buffer) in bytes.
  uint64_t source_size() const;
  // libtiff's first error message since the last call of clear_error, else `fallback`.
  std::string error_text(std::string_view fallback = "the TIFF decoder failed") const;
  void clear_error();

  struct State;

 private:
  explicit TiffReader(std::unique_ptr<State> s);
  static Result<TiffReader> open_state(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// A new little-endian classic TIFF written into `file` (already created); close() writes the
// directory and closes the file.
class TiffWriter {
 public:
  static Result<TiffWriter> create(OutFile file);

  TiffWriter(TiffWriter&&) noexcept;
  TiffWriter& operator=(TiffWriter&&) noexcept;
  TiffWriter(const TiffWriter&) = delete;
  TiffWriter& operator=(const TiffWriter&) = delete;
  ~TiffWriter();

  TIFF* get() const;
  std::string error_text(std::string_view fallback = "the TIFF encoder failed") const;
  // Writes the directory, then closes the TIFF and the file.
  Status close();

  struct State;

 private:
  explicit TiffWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// A tag's values converted to f64; none when the tag is absent or does not hold numbers.
std::optional<std::vector<double>> tiff_tag_doubles(TIFF* tif, uint32_t tag);

// An ASCII tag's text (without its closing NUL); none when absent.
std::optional<std::string> tiff_tag_text(TIFF* tif, uint32_t tag);

// The GeoKey directory (tag 34735) as 16-bit values; none when absent.
std::optional<std::vector<uint16_t>> tiff_geokey_directory(TIFF* tif);

// The value of a key stored in its directory entry (location 0), read bounds-checked from
// the directory's values: the 4th value gives the number of entries, which follow from the
// 5th value in fours. None when the directory is shorter than 4 values or lacks the key.
std::optional<uint16_t> geokey_short_value(const std::vector<uint16_t>& directory, uint16_t key);

// Writes the GeoKey directory holding one key: GTRasterTypeGeoKey = `raster_type`.
Status tiff_write_raster_type_key(TIFF* tif, uint16_t raster_type);

// The most a TIFF compression can expand its bytes, so that a header promising more pixels
// than its file can hold is refused before the pixel memory is taken.
uint64_t tiff_max_expansion(uint16_t compression);

// Whether `decoded_bytes` of samples can come out of a file of `file_bytes` with this
// compression.
bool tiff_size_plausible(uint64_t decoded_bytes, uint64_t file_bytes, uint16_t compression);

// a x b, saturating at the largest u64.
uint64_t mul_saturating(uint64_t a, uint64_t b);

}  // namespace ferlo
