// Orthomosaic loading: the same pixels from every compression and layout GDAL writes, at
// several worker counts; the georeferencing rules; refusals before memory is taken; the pixel
// under a coordinate.
#include "ortho/ortho.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/pool.hpp"
#include "support/grid_fixture.hpp"

namespace ferlo {
namespace {

using test::TempDir;
using test::TiffSpec;

// Neither side is a multiple of the tile sizes used below, so the last tile column and row are
// only partly image: 150 = 4 x 32 + 22 and 101 = 2 x 48 + 5. A loader that copies whole tiles,
// padding included, would show up.
constexpr uint32_t kWidth = 150, kHeight = 101;

// Each band has its own formula, so swapped bands, shifted rows or mixed-up planes change the
// bytes. The casts wrap modulo 256: band 0 at x = 149, y = 100 is 1343, stored as 63. Alpha is 0
// where x + y divides by 9, otherwise 128 to 227, while the colours under a transparent pixel keep
// their values.
uint8_t sample(uint32_t x, uint32_t y, uint32_t band) {
  switch (band) {
    case 0:
      return uint8_t(x * 7 + y * 3);
    case 1:
      return uint8_t((x * y) % 251);
    case 2:
      return uint8_t(x + 2 * y + 1);
    default:
      return (x + y) % 9 == 0 ? 0 : uint8_t(128 + x % 100);  // alpha, transparent in places
  }
}

// The default of 40 rows per strip cuts the 101 rows into strips of 40, 40 and 21. The tiepoint
// ties raster corner (0, 0) to the map origin, so that origin is expected back unchanged. Tests
// take this valid spec and alter single fields.
TiffSpec pattern(uint16_t bands, uint32_t rows_per_strip = 40) {
  TiffSpec s;
  s.width = kWidth;
  s.height = kHeight;
  s.bits = 8;
  s.format = SAMPLEFORMAT_UINT;
  s.samples = bands;
  s.photometric = PHOTOMETRIC_RGB;
  s.rows_per_strip = rows_per_strip;
  s.scale = {{0.1, 0.1, 0}};
  s.tie = {{0, 0, 0, 742000, 1612000, 0}};
  s.data.resize(size_t(kWidth) * kHeight * bands);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Samples are interleaved by pixel, the order the loaded image is expected to have too,
      // which is what lets the tests compare the two buffers with one memcmp.
      for (uint32_t b = 0; b < bands; ++b)
        s.data[(size_t(y) * kWidth + x) * bands + b] = sample(x, y, b);
    }
  }
  return s;
}

// EXPECT_TRUE does not end the test, so a failed load hands back an empty image; callers that go
// on to read pixels must assert the size first. The default ceiling of UINT64_MAX keeps the size
// limit out of tests that are not about it.
OrthoImage load_ok(const std::string& path, uint64_t ceiling = UINT64_MAX) {
  auto r = load_orthomosaic(path, ceiling);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(*r) : OrthoImage{};
}

// An unexpected success is reported here and gives an empty string, so the caller's comparison
// with the expected message fails as well, without reading an error that does not exist.
std::string load_error(const std::string& path, uint64_t ceiling = UINT64_MAX) {
  auto r = load_orthomosaic(path, ceiling);
  EXPECT_FALSE(r.ok()) << path;
  return r.ok() ? std::string() : r.error();
}

// The worker count belongs to a pool shared by the tests in this process. Rebuilding it in a
// destructor also covers the early return of a failed ASSERT, so a count chosen by one test does
// not carry over into the next.
class PoolGuard {
 public:
  ~PoolGuard() { rebuild_pool_for_tests(0); }
};

// Lossless compressions and every layout decode to the very pixels written, whatever the
// number of bands the decoding is cut into.
TEST(Orthomosaic, EveryLosslessLayoutDecodesToThePixels) {
  FERLO_REQUIRE_TOOL("gdal_translate");
  TempDir dir;
  PoolGuard guard;
  for (const uint16_t bands : {3, 4}) {
    const TiffSpec spec = pattern(bands);
    const std::string base = dir.file("base" + std::to_string(bands) + ".tif");
    test::write_tiff(base, spec);
    // The block sizes are chosen for their remainders: 7-row strips leave a last strip of 3 rows,
    // 9-row strips one of 2, and 48-row tiles a last row of 5. One-row strips give the most
    // chunks, 101, and the 101-row strip leaves a single chunk to share among the workers. Band
    // interleaving stores each band in chunks of its own.
    const std::vector<std::pair<std::string, std::string>> layouts = {
        {"as_written", ""},
        {"lzw_tiles", "-co COMPRESS=LZW -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=48"},
        {"deflate_strips", "-co COMPRESS=DEFLATE -co BLOCKYSIZE=7"},
        {"packbits", "-co COMPRESS=PACKBITS -co BLOCKYSIZE=1"},
        {"planar_strips", "-co INTERLEAVE=BAND -co COMPRESS=LZW -co BLOCKYSIZE=9"},
        {"planar_tiles", "-co INTERLEAVE=BAND -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16"},
        {"one_strip", "-co COMPRESS=DEFLATE -co BLOCKYSIZE=101"},
    };
    for (const auto& [name, options] : layouts) {
      std::string path = base;
      // Empty options mean the file from write_tiff is loaded directly, so one layout is tested
      // without GDAL in between.
      if (!options.empty()) {
        path = dir.file(name + std::to_string(bands) + ".tif");
        ASSERT_EQ(test::run_command("gdal_translate -q " + options + " " + base + " " + path), 0);
      }
      for (const unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(name + " with " + std::to_string(bands) + " bands, " +
                     std::to_string(workers) + " workers");
        // The pool is rebuilt before the load, so that the same file is decoded once with each
        // worker count.
        rebuild_pool_for_tests(workers);
        const OrthoImage img = load_ok(path);
        ASSERT_EQ(img.width, kWidth);
        ASSERT_EQ(img.height, kHeight);
        ASSERT_EQ(img.bands, bands);
        // This has to be an ASSERT: the memcmp below reads spec.data.size() bytes from both
        // buffers and would run past a shorter image.
        ASSERT_EQ(img.pixels.size(), spec.data.size());
        EXPECT_EQ(0, std::memcmp(img.pixels.data(), spec.data.data(), spec.data.size()));
        EXPECT_EQ(img.origin_x, 742000);
        EXPECT_EQ(img.origin_y, 1612000);
        // Exact equality is meant: the scale is stored in the file as a double and should come
        // back as the same double, with no arithmetic on the way.
        EXPECT_EQ(img.pixel_size_x, 0.1);
        EXPECT_EQ(img.path, path);
      }
    }
  }
}

// JPEG, YCbCr (handed out as RGB by the decoder) and RGB: the pixels GDAL itself decodes.
TEST(Orthomosaic, JpegDecodesAsGdalDecodesIt) {
  FERLO_REQUIRE_TOOL("gdal_translate");
  TempDir dir;
  PoolGuard guard;
  const std::string base = dir.file("base.tif");
  test::write_tiff(base, pattern(3));
  for (const std::string options :
       {"-co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=32",
        "-co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR -co BLOCKYSIZE=16",
        "-co COMPRESS=JPEG -co BLOCKYSIZE=8"}) {
    SCOPED_TRACE(options);
    const std::string jpeg = dir.file("jpeg.tif"), plain = dir.file("plain.tif");
    // Both names are reused for each set of options, so the previous round's files are removed
    // first. On the first round there is nothing to remove, and remove then returns false without
    // throwing.
    std::filesystem::remove(jpeg);
    std::filesystem::remove(plain);
    ASSERT_EQ(test::run_command("gdal_translate -q " + options + " " + base + " " + jpeg), 0);
    // JPEG is lossy, so the written pattern cannot be the reference. GDAL decodes the JPEG into an
    // uncompressed file, and that file goes through the same loader, whose uncompressed path the
    // lossless test covers.
    ASSERT_EQ(test::run_command("gdal_translate -q -co COMPRESS=NONE " + jpeg + " " + plain), 0);
    const OrthoImage want = load_ok(plain);
    for (const unsigned workers : {1u, 8u}) {
      rebuild_pool_for_tests(workers);
      const OrthoImage got = load_ok(jpeg);
      ASSERT_EQ(got.pixels.size(), want.pixels.size());
      int worst = 0;
      for (uint64_t i = 0; i < got.pixels.size(); ++i) {
        // Only the largest difference is kept, so a bad decode gives one failure rather than one
        // for each of the 45,450 samples.
        worst = std::max(worst, std::abs(int(got.pixels.data()[i]) - int(want.pixels.data()[i])));
      }
      // One level of difference is allowed because JPEG decoders may round differently in the
      // inverse transform and the colour conversion.
      EXPECT_LE(worst, 1);
    }
  }
}

TEST(Orthomosaic, GeoreferencingRules) {
  TempDir dir;
  TiffSpec s = pattern(3);
  // One spec is changed step by step through this test, so the order of the blocks matters: scale
  // and tiepoint must be gone here for the transformation to be the only source of georeferencing.
  s.scale.reset();
  s.tie.reset();
  // Only a transformation, axis-aligned.
  s.transform = {{0.05, 0, 0, 500123.5, 0, -0.05, 0, 1600456.25, 0, 0, 0, 0, 0, 0, 0, 1}};
  test::write_tiff(dir.file("m.tif"), s);
  const OrthoImage m = load_ok(dir.file("m.tif"));
  EXPECT_EQ(m.origin_x, 500123.5);
  EXPECT_EQ(m.origin_y, 1600456.25);
  EXPECT_EQ(m.pixel_size_x, 0.05);
  // The matrix holds -0.05 for y because rows run south; the image keeps the size as a positive
  // number.
  EXPECT_EQ(m.pixel_size_y, 0.05);
  const std::string tail =
      "\nThe file must be a north-up GeoTIFF carrying ModelPixelScale and ModelTiepoint (or an "
      "axis-aligned ModelTransformation).";
  // Rotated.
  (*s.transform)[1] = 0.5;
  // Element 1 is the term by which the row number shifts x; in a north-up image it is 0.
  test::write_tiff(dir.file("rot.tif"), s);
  EXPECT_EQ(load_error(dir.file("rot.tif")),
            dir.file("rot.tif") + ": the image is rotated, which is not supported" + tail);
  // None at all; a pixel scale of 0 with nothing else.
  s.transform.reset();
  test::write_tiff(dir.file("none.tif"), s);
  EXPECT_EQ(load_error(dir.file("none.tif")),
            dir.file("none.tif") + ": no usable georeferencing found" + tail);
  // The tiepoint is valid here, so the zero pixel width alone must cause the refusal.
  s.scale = {{0, 0.1, 0}};
  s.tie = {{0, 0, 0, 742000, 1612000, 0}};
  test::write_tiff(dir.file("zero.tif"), s);
  EXPECT_EQ(load_error(dir.file("zero.tif")),
            dir.file("zero.tif") + ": no usable georeferencing found" + tail);
  // A tiepoint at another raster point moves the origin back to the corner.
  s.scale = {{0.5, 0.25, 0}};
  s.tie = {{10, 4, 0, 742005, 1611999, 0}};
  test::write_tiff(dir.file("tie.tif"), s);
  const OrthoImage t = load_ok(dir.file("tie.tif"));
  // The corner is 10 columns west and 4 rows north of the tiepoint: 742005 - 10 x 0.5 = 742000 and
  // 1611999 + 4 x 0.25 = 1612000. Both scales are powers of two, so the results are exact.
  EXPECT_EQ(t.origin_x, 742000);
  EXPECT_EQ(t.origin_y, 1612000);
}

TEST(Orthomosaic, UnsupportedPixelsAreRefusedByName) {
  TempDir dir;
  const std::vector<std::tuple<uint16_t, uint16_t, uint16_t, uint16_t, std::string>> cases = {
      {16, SAMPLEFORMAT_UINT, 3, PHOTOMETRIC_RGB, "16-bit RGB"},
      {8, SAMPLEFORMAT_UINT, 1, PHOTOMETRIC_MINISBLACK, "8-bit grey"},
      {8, SAMPLEFORMAT_UINT, 2, PHOTOMETRIC_MINISBLACK, "8-bit grey with alpha"},
      {32, SAMPLEFORMAT_IEEEFP, 3, PHOTOMETRIC_RGB, "32-bit floating-point RGB"},
      {8, SAMPLEFORMAT_INT, 3, PHOTOMETRIC_RGB, "8-bit signed RGB"},
      {8, SAMPLEFORMAT_UINT, 4, PHOTOMETRIC_SEPARATED, "8-bit CMYK"},
      {8, SAMPLEFORMAT_UINT, 5, PHOTOMETRIC_RGB, "8-bit RGB with 5 samples per pixel"},
  };
  for (const auto& [bits, format, samples, photometric, name] : cases) {
    TiffSpec s = pattern(3);
    s.bits = bits;
    s.format = format;
    s.samples = samples;
    s.photometric = photometric;
    // The bytes of the 3-band, 8-bit pattern no longer match the altered sample count or depth, so
    // they are dropped; the expected message rests on the header fields.
    s.data.clear();
    // Bits, format and sample count make each name unique among these cases. Photometric is not
    // part of it, so a new case that differs only there would write to a name already used.
    const std::string p = dir.file(std::to_string(bits) + "_" + std::to_string(format) + "_" +
                                   std::to_string(samples) + ".tif");
    test::write_tiff(p, s);
    EXPECT_EQ(load_error(p),
              p + ": " + name + " is not supported; an 8-bit RGB or RGBA orthomosaic is expected");
  }
  // rfind with position 0 can match only at the start, so this is a "starts with" test. The rest
  // of the message is left open.
  EXPECT_EQ(load_error(dir.file("missing.tif")).rfind(dir.file("missing.tif") + ": ", 0), 0u);
}

// A header of 20,000 x 20,000 RGBA pixels with one strip of data: the size is weighed against
// the ceiling, and against what the file can hold, before any pixel memory is taken.
TEST(Orthomosaic, SizeIsCheckedBeforeMemoryIsTaken) {
  TempDir dir;
  const std::string big = dir.file("big.tif");
  {
    auto file = OutFile::create_new(big);
    ASSERT_TRUE(file.ok());
    auto w = TiffWriter::create(std::move(*file));
    TIFF* t = w->get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20000);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 20000);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // With as many rows per strip as the image has, one strip declares all 20,000 x 20,000 x 4 =
    // 1,600,000,000 bytes.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 20000);
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    const double scale[3] = {0.1, 0.1, 0}, tie[6] = {0, 0, 0, 742000, 1612000, 0};
    TIFFSetField(t, kModelPixelScaleTag, 3, scale);
    TIFFSetField(t, kModelTiepointTag, 6, tie);
    // One strip for the whole image, of which the file holds one row.
    std::vector<uint8_t> row(80000, 200);
    // The raw call stores the bytes as given, 20,000 x 4 = 80,000 for one row, without asking for
    // the rest of the strip.
    ASSERT_GT(TIFFWriteRawStrip(t, 0, row.data(), 80000), 0);
    ASSERT_TRUE(w->close().ok());
  }
  EXPECT_EQ(load_error(big, gigabytes_to_bytes(1)),
            big +
                " decodes to 1.6 GB (20000 x 20000 x 4 bands), over the 1.0 GB limit.\nRaise it "
                "with --max-ram-gb if the machine has the memory.");
  // Sizes below 1 GB in megabytes, each with as many decimals as it takes for the image's size
  // and the limit to read differently.
  const std::pair<uint64_t, std::string> limits[] = {
      {0, "decodes to 1.6 GB (20000 x 20000 x 4 bands), over the 0.0 MB limit"},
      {999'999'999, "decodes to 1.6 GB (20000 x 20000 x 4 bands), over the 1000.0 MB limit"},
      {1'599'999'999,
       "decodes to 1.600000000 GB (20000 x 20000 x 4 bands), over the 1.599999999 GB limit"},
  };
  // A ceiling of 0 is a real limit, not "unlimited". The last pair lies one byte apart,
  // 1,600,000,000 against 1,599,999,999, so it takes nine decimals of a gigabyte to tell them
  // apart.
  for (const auto& [ceiling, text] : limits) {
    EXPECT_NE(load_error(big, ceiling).find(text), std::string::npos) << load_error(big, ceiling);
  }
  // Within the ceiling, but the file holds one row of the 20,000 its strip declares.
  const std::string e = load_error(big, gigabytes_to_bytes(12));
  // 12 GB lets the 1.6 GB image past the ceiling, so this error must come from comparing the
  // strip's declared size with the bytes it has.
  EXPECT_NE(e.find("cannot come out of its"), std::string::npos) << e;
  // An image exactly the size of the ceiling loads; one byte less does not.
  const std::string small = dir.file("small.tif");
  test::write_tiff(small, pattern(3));
  const uint64_t exact = uint64_t(kWidth) * kHeight * 3;
  EXPECT_EQ(load_ok(small, exact).pixels.size(), exact);
  // 150 x 101 x 3 = 45,450 bytes. One byte is 0.000001 MB, hence six decimals here; against 1,000
  // bytes below, two are enough, since one decimal would print 0.0 for both.
  EXPECT_EQ(load_error(small, exact - 1),
            small +
                " decodes to 0.045450 MB (150 x 101 x 3 bands), over the 0.045449 MB limit.\n"
                "Raise it with --max-ram-gb if the machine has the memory.");
  EXPECT_NE(load_error(small, 1000)
                .find(" decodes to 0.05 MB (150 x 101 x 3 bands), over the 0.00 MB limit."),
            std::string::npos);
}

// A sparse file leaves out the strips or tiles that hold nothing: they read as no imagery
// (every sample 0), whatever the layout and the number of workers; a chunk that is in the file
// but lies past its end is still refused.
TEST(Orthomosaic, SparseFilesReadLeftOutChunksAsNoImagery) {
  FERLO_REQUIRE_TOOL("gdal_translate");
  TempDir dir;
  PoolGuard guard;
  for (const uint16_t bands : {3, 4}) {
    TiffSpec spec = pattern(bands);
    // Rows 32 to 79 hold nothing: whole 16-row tiles and strips.
    std::fill(spec.data.begin() + ptrdiff_t{32} * kWidth * bands,
              spec.data.begin() + ptrdiff_t{80} * kWidth * bands, uint8_t{0});
    const std::string base = dir.file("base" + std::to_string(bands) + ".tif");
    test::write_tiff(base, spec);
    for (const std::string options :
         {"-co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=16", "-co BLOCKYSIZE=16 -co COMPRESS=LZW",
          "-co TILED=YES -co INTERLEAVE=BAND -co BLOCKXSIZE=16 -co BLOCKYSIZE=16"}) {
      const std::string path = dir.file("sparse.tif");
      std::filesystem::remove(path);
      // SPARSE_OK makes GDAL leave out blocks that are all zero. The cleared rows 32 to 79 cover
      // exactly three 16-row blocks in height, so none of them shares a block with the pattern.
      ASSERT_EQ(test::run_command("gdal_translate -q -co SPARSE_OK=TRUE " + options + " " + base +
                                  " " + path),
                0);
      for (const unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(options + " with " + std::to_string(bands) + " bands, " +
                     std::to_string(workers) + " workers");
        rebuild_pool_for_tests(workers);
        const OrthoImage img = load_ok(path);
        ASSERT_EQ(img.pixels.size(), spec.data.size());
        // The spec was cleared in the same rows before it was written, so one comparison checks
        // both the zeros for the left-out chunks and the pattern around them.
        EXPECT_EQ(0, std::memcmp(img.pixels.data(), spec.data.data(), spec.data.size()));
      }
      // Cut short: the chunks at the end of the file now point past it.
      const std::vector<uint8_t> bytes = test::read_file_bytes(path);
      const std::string cut = dir.file("cut.tif");
      std::filesystem::remove(cut);
      test::write_file_bytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.end() - 2000));
      EXPECT_EQ(load_error(cut).rfind(cut + ": ", 0), 0u);
    }
  }
}

TEST(Orthomosaic, DamagedFilesFailCleanly) {
  FERLO_REQUIRE_TOOL("gdal_translate");
  TempDir dir;
  PoolGuard guard;
  rebuild_pool_for_tests(4);
  const std::string base = dir.file("base.tif"), lzw = dir.file("lzw.tif");
  test::write_tiff(base, pattern(4));
  ASSERT_EQ(test::run_command("gdal_translate -q -co COMPRESS=LZW -co TILED=YES -co BLOCKXSIZE=32 "
                              "-co BLOCKYSIZE=32 " +
                              base + " " + lzw),
            0);
  const std::vector<uint8_t> bytes = test::read_file_bytes(lzw);
  const std::string cut = dir.file("cut.tif");
  size_t failed = 0;
  // The lengths start at 0, so the empty file is among the cuts.
  for (size_t n = 0; n < bytes.size(); n += 97) {
    test::write_file_bytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
    auto r = load_orthomosaic(cut, UINT64_MAX);
    if (!r.ok()) {
      ++failed;
      // Either outcome is accepted for a cut file, but an error must begin with the path so that
      // the user can tell which file is at fault.
      EXPECT_EQ(r.error().rfind(cut, 0), 0u) << r.error();
    }
  }
  EXPECT_GT(failed, 0u);
  for (uint64_t i = 0; i < 400; ++i) {
    std::vector<uint8_t> b = bytes;
    const uint64_t r = test::mix64(i);
    // The mask runs from 1 to 255 and is never 0, so the XOR always changes the chosen byte.
    // Position and mask come from the loop index alone, which lets a failing round be repeated.
    b[r % b.size()] ^= uint8_t(1 + (r >> 32) % 255);
    test::write_file_bytes(cut, b);
    // A changed byte may land in the width or height and declare an enormous image; the ceiling of
    // 67,108,864 bytes bounds what such a header can ask for.
    auto img = load_orthomosaic(cut, uint64_t(64) << 20);
    if (img.ok()) {
      // Damaged samples can still decode, so the pixels are not compared; what must hold is that
      // the buffer fits the dimensions that describe it.
      EXPECT_EQ(img->pixels.size(), uint64_t(img->width) * img->height * img->bands);
    }
  }
}

TEST(Orthomosaic, PixelUnderACoordinate) {
  OrthoImage img;
  img.width = 4;
  img.height = 3;
  img.bands = 4;
  img.origin_x = 742000;
  img.origin_y = 1612000;
  img.pixel_size_x = 0.1;
  img.pixel_size_y = 0.1;
  // The image is built in memory, without a file. Pixels not set below stay 0 in all four bands
  // and must read as blank.
  img.pixels = PixelBuffer::zeroed(4 * 3 * 4);
  // The first 4 is the width and the second the number of bands: px(3, 2) is byte (2 x 4 + 3) x 4
  // = 44, the last pixel of the 48 bytes.
  auto px = [&](int x, int y) { return img.pixels.data() + (y * 4 + x) * 4; };
  // In order: opaque colour, opaque black, colour under zero alpha, and the faintest value that
  // still counts as colour, red 1 with alpha 1.
  const uint8_t colours[][4] = {{10, 20, 30, 255}, {0, 0, 0, 255}, {9, 9, 9, 0}, {1, 0, 0, 1}};
  std::memcpy(px(0, 0), colours[0], 4);
  std::memcpy(px(1, 0), colours[1], 4);
  std::memcpy(px(2, 0), colours[2], 4);
  std::memcpy(px(3, 2), colours[3], 4);
  struct Case {
    double x, y;
    PixelKind kind;
    uint8_t r;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The image covers x from 742000 to 742000.4 and y from 1612000 down to 1611999.7. A point at
  // (742000.39, 1611999.71) is 3.9 pixels east and 2.9 south, which truncates to column 3, row 2.
  // NaN compares false with everything, so it tests that the bounds check does not let it through
  // to an index.
  const std::vector<Case> cases = {
      {742000.05, 1611999.95, PixelKind::Colour, 10},
      {742000.0, 1612000.0, PixelKind::Colour, 10},  // the west and north edges are inside
      {741999.99, 1611999.95, PixelKind::Outside, 0},
      {742000.05, 1612000.01, PixelKind::Outside, 0},
      {742000.4, 1611999.95, PixelKind::Outside, 0},  // x at the east edge
      {742000.35, 1611999.7, PixelKind::Outside, 0},  // y at the south edge
      {742000.39, 1611999.71, PixelKind::Colour, 1},  // less than a pixel back: the last one
      {742000.15, 1611999.95, PixelKind::Blank, 0},   // black
      {742000.25, 1611999.95, PixelKind::Blank, 0},   // transparent
      {742000.15, 1611999.85, PixelKind::Blank, 0},   // never written: black
      {nan, 1611999.95, PixelKind::Outside, 0},
      {742000.05, std::numeric_limits<double>::infinity(), PixelKind::Outside, 0},
  };
  for (const Case& c : cases) {
    const OrthoSample s = ortho_pixel_at(img, c.x, c.y);
    EXPECT_EQ(s.kind, c.kind) << c.x << " " << c.y;
    // Red is compared only for colour; the 0 in the other cases is filler.
    if (c.kind == PixelKind::Colour) {
      EXPECT_EQ(s.r, c.r);
    }
  }
  // The cases above carry only red, so green and blue are checked once here, which also catches a
  // swapped band order.
  const OrthoSample first = ortho_pixel_at(img, 742000.05, 1611999.95);
  EXPECT_EQ(first.g, 20);
  EXPECT_EQ(first.b, 30);
}

// A gigabyte is 10^9 bytes, and fractions of a byte are dropped: 1.5e-9 GB is 1.5 bytes and gives
// 1. Negative values and NaN give 0, and values too large saturate at UINT64_MAX, because
// converting an out-of-range double to an integer is undefined in C++.
TEST(Orthomosaic, GigabytesBecomeBytes) {
  EXPECT_EQ(gigabytes_to_bytes(12), 12'000'000'000u);
  EXPECT_EQ(gigabytes_to_bytes(1.5e-9), 1u);
  EXPECT_EQ(gigabytes_to_bytes(0), 0u);
  EXPECT_EQ(gigabytes_to_bytes(-3), 0u);
  EXPECT_EQ(gigabytes_to_bytes(std::nan("")), 0u);
  EXPECT_EQ(gigabytes_to_bytes(1e30), UINT64_MAX);
  EXPECT_EQ(gigabytes_to_bytes(std::numeric_limits<double>::infinity()), UINT64_MAX);
}

}  // namespace
}  // namespace ferlo
