// The point item of the layered codec: the 30 core bytes of a format 6-10 record, in
// nine layers (channel, returns and XY; Z; classification; flags; intensity; scan
// angle; user data; point source; GPS time).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "laz/layered.hpp"

namespace ferlo::laz::layered {

inline constexpr uint32_t kPointSize = 30;
inline constexpr uint32_t kPointLayers = 9;

// The core fields of a record, unpacked.
struct Point14 {
  int32_t x = 0, y = 0, z = 0;
  uint16_t intensity = 0;
  uint8_t return_number = 0;      // 4 bits
  uint8_t number_of_returns = 0;  // 4 bits
  uint8_t flags = 0;              // edge of flight line << 5 | scan direction << 4 | class flags
  uint8_t channel = 0;            // scanner channel, 2 bits
  uint8_t classification = 0;
  uint8_t user_data = 0;
  int16_t scan_angle = 0;
  uint16_t point_source = 0;
  uint64_t gps_bits = 0;
  bool gps_changed = false;  // whether this record's time differed from its predecessor's
};

Point14 unpack_point(const uint8_t* rec);
void pack_point(const Point14& p, uint8_t* rec);
inline uint32_t scanner_channel(const uint8_t* rec) { return (rec[15] >> 4) & 3; }

struct PointChannel;

// The channel the other items of a record follow. Version 4 points hand on the record's
// channel; version 3 points hand it on only for a record that switches channel and
// otherwise hand on channel 0 (so the other items flip back to channel 0's state), a
// behaviour every version-3 reader and writer shares.
class ItemContext {
 public:
  explicit ItemContext(bool always) : always_(always) {}
  void begin(uint32_t channel) { value_ = channel; }
  void next(uint32_t channel, bool switched) { value_ = always_ || switched ? channel : 0; }
  uint32_t value() const { return value_; }

 private:
  bool always_;
  uint32_t value_ = 0;
};

class PointEncoder {
 public:
  explicit PointEncoder(bool version4);
  ~PointEncoder();
  void begin_chunk(const uint8_t* rec);
  void encode(const uint8_t* rec);
  void finish_chunk(uint32_t* sizes);
  void append_layers(std::vector<uint8_t>& out) const;
  uint32_t item_context() const { return context_.value(); }

 private:
  PointChannel& start_channel(uint32_t c, const Point14& from);
  void encode_returns(PointChannel& ch, const Point14& p, const Point14& last, uint32_t changes,
                      bool gps);
  void encode_xy(PointChannel& ch, const Point14& p, const Point14& last, bool gps);
  void encode_fields(PointChannel& ch, const Point14& p, const Point14& last, bool gps);

  std::unique_ptr<PointChannel> channels_[4];
  bool used_[4] = {};
  uint32_t current_ = 0;
  ItemContext context_;
  LayerOut layers_[kPointLayers];
};

class PointDecoder {
 public:
  explicit PointDecoder(bool version4);
  ~PointDecoder();
  bool begin_chunk(const uint8_t* rec, const LayerBytes* layers);
  void decode(uint8_t* rec);
  uint32_t item_context() const { return context_.value(); }
  bool failed() const;

 private:
  PointChannel& start_channel(uint32_t c, const Point14& from);
  void decode_returns(PointChannel& ch, Point14& last, uint32_t changes, bool gps);
  void decode_xy(PointChannel& ch, Point14& last, bool gps);
  void decode_fields(PointChannel& ch, Point14& last, uint32_t kind, bool gps, uint32_t changes);

  std::unique_ptr<PointChannel> channels_[4];
  bool used_[4] = {};
  uint32_t current_ = 0;
  bool corrupt_ = false;
  ItemContext context_;
  LayerIn layers_[kPointLayers];
};

}  // namespace ferlo::laz::layered
