// The field codecs of the pointwise LAZ compressor (point formats 0-5): one class per
// item of the LASzip record. Each codec predicts its fields from the previous record of
// the chunk and codes what the prediction missed. One object both encodes and decodes;
// start() re-initialises it for a new chunk.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "laz/coder.hpp"

namespace ferlo::laz::pointwise {

class ItemCodec {
 public:
  virtual ~ItemCodec() = default;
  // Resets the models; `first` is the item in the chunk's first record, stored raw.
  virtual void start(const uint8_t* first) = 0;
  virtual void encode(ArithmeticEncoder& enc, const uint8_t* item) = 0;
  virtual void decode(ArithmeticDecoder& dec, uint8_t* item) = 0;
};

// Little-endian field access on raw record bytes.
inline uint16_t ld16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t ld32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t ld64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void st16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void st32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void st64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The median of the last five values seen, kept sorted; adds alternate between
// replacing from the top and from the bottom.
class Median5 {
 public:
  void reset() {
    v_ = {0, 0, 0, 0, 0};
    high_ = true;
  }
  int32_t get() const { return v_[2]; }
  void add(int32_t x);

 private:
  std::array<int32_t, 5> v_{};
  bool high_ = true;
};

// POINT10: coordinates, intensity, return bits, class, scan angle, user data, source.
class Point10Codec final : public ItemCodec {
 public:
  Point10Codec();
  void start(const uint8_t* first) override;
  void encode(ArithmeticEncoder& enc, const uint8_t* item) override;
  void decode(ArithmeticDecoder& dec, uint8_t* item) override;

 private:
  using LazyModels = std::array<std::unique_ptr<SymbolModel>, 256>;
  static SymbolModel& lazy(LazyModels& models, uint8_t key);
  uint8_t last_[20] = {};
  uint16_t last_intensity_[16] = {};
  Median5 x_median_[16];
  Median5 y_median_[16];
  int32_t last_z_[8] = {};
  SymbolModel changed_{64};
  SymbolModel scan_angle_[2] = {SymbolModel(256), SymbolModel(256)};
  IntegerCompressor intensity_{16, 4};
  IntegerCompressor source_{16};
  IntegerCompressor dx_{32, 2};
  IntegerCompressor dy_{32, 22};
  IntegerCompressor z_{32, 20};
  // Models for the return byte, class and user data, keyed by the previous value and
  // made on first use (most files use a handful).
  LazyModels returns_, class_, user_;
};

// GPSTIME11: the time as a double, coded as integer differences of its bit pattern
// in up to four interleaved sequences.
class GpsTime11Codec final : public ItemCodec {
 public:
  GpsTime11Codec();
  void start(const uint8_t* first) override;
  void encode(ArithmeticEncoder& enc, const uint8_t* item) override;
  void decode(ArithmeticDecoder& dec, uint8_t* item) override;

 private:
  int other_sequence(uint64_t t) const;
  void start_sequence(ArithmeticEncoder& enc, uint64_t t);
  void read_sequence(ArithmeticDecoder& dec);
  void encode_multiple(ArithmeticEncoder& enc, int32_t diff);
  void decode_multiple(ArithmeticDecoder& dec, uint32_t multi);
  void count_extreme(int32_t diff);
  SymbolModel multi_;
  SymbolModel zero_diff_{6};
  IntegerCompressor ic_{32, 9};
  uint32_t last_ = 0, next_ = 0;
  uint64_t time_[4] = {};
  int32_t diff_[4] = {};
  int32_t extreme_[4] = {};
};

// RGB12: red, green, blue; green and blue predicted from red's change.
class Rgb12Codec final : public ItemCodec {
 public:
  Rgb12Codec();
  void start(const uint8_t* first) override;
  void encode(ArithmeticEncoder& enc, const uint8_t* item) override;
  void decode(ArithmeticDecoder& dec, uint8_t* item) override;

 private:
  uint16_t last_[3] = {};
  SymbolModel used_{128};
  std::array<SymbolModel, 6> diff_;
};

// BYTE: extra bytes, each coded as its change with a model of its own.
class ByteCodec final : public ItemCodec {
 public:
  explicit ByteCodec(uint16_t size);
  void start(const uint8_t* first) override;
  void encode(ArithmeticEncoder& enc, const uint8_t* item) override;
  void decode(ArithmeticDecoder& dec, uint8_t* item) override;

 private:
  std::vector<uint8_t> last_;
  std::vector<SymbolModel> models_;
};

// WAVEPACKET13: descriptor index, data offset, size, return point and direction.
class WavePacket13Codec final : public ItemCodec {
 public:
  WavePacket13Codec();
  void start(const uint8_t* first) override;
  void encode(ArithmeticEncoder& enc, const uint8_t* item) override;
  void decode(ArithmeticDecoder& dec, uint8_t* item) override;

 private:
  uint8_t last_[28] = {};  // the fields after the index byte
  int32_t last_diff_ = 0;
  uint32_t offset_case_ = 0;  // how the previous offset was coded
  SymbolModel index_{256};
  std::array<SymbolModel, 4> offset_ = {SymbolModel(4), SymbolModel(4), SymbolModel(4),
                                        SymbolModel(4)};
  IntegerCompressor offset_diff_{32};
  IntegerCompressor size_{32};
  IntegerCompressor return_point_{32};
  IntegerCompressor xyz_{32, 3};
};

}  // namespace ferlo::laz::pointwise
