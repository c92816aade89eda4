// The arithmetic coder of LAZ, its adaptive models and the integer compressor.
// Every field codec of the point formats is built from these pieces.
#pragma once

#include <cstdint>
#include <vector>

namespace ferlo::laz {

// An adaptive binary model.
class BitModel {
 public:
  BitModel();
  void reset();
  // (members are the implementation's)
};

// An adaptive model over `symbols` symbols (2 to 2048).
class SymbolModel {
 public:
  explicit SymbolModel(uint32_t symbols);
  void reset();
};

// Encodes into a byte vector (appending).
class ArithmeticEncoder {
 public:
  explicit ArithmeticEncoder(std::vector<uint8_t>& out);
  void encode_bit(BitModel& m, uint32_t bit);
  void encode_symbol(SymbolModel& m, uint32_t symbol);
  void write_bits(uint32_t bits, uint32_t value);  // 1 to 32 raw bits
  void write_byte(uint8_t v);
  void write_short(uint16_t v);
  void write_int(uint32_t v);
  void write_int64(uint64_t v);
  // Flushes the coder state; after done() the vector holds the whole stream.
  void done();
};

// Decodes from a byte range. Reading past the end never touches memory outside it: the
// decoder feeds zeros and remembers that it overran, which callers turn into an error.
class ArithmeticDecoder {
 public:
  ArithmeticDecoder(const uint8_t* data, size_t size);
  // Reads the initial 4 bytes; false when the range is too short.
  bool init();
  uint32_t decode_bit(BitModel& m);
  uint32_t decode_symbol(SymbolModel& m);
  uint32_t read_bits(uint32_t bits);
  uint8_t read_byte();
  uint16_t read_short();
  uint32_t read_int();
  uint64_t read_int64();
  bool overran() const;
  // Bytes consumed so far.
  size_t position() const;
};

// Compresses integers as the difference to a prediction, in `contexts` contexts.
class IntegerCompressor {
 public:
  explicit IntegerCompressor(uint32_t bits = 16, uint32_t contexts = 1, uint32_t bits_high = 8,
                             uint32_t range = 0);
  void init_encoder();
  void init_decoder();
  void compress(ArithmeticEncoder& enc, int32_t pred, int32_t real, uint32_t context = 0);
  int32_t decompress(ArithmeticDecoder& dec, int32_t pred, uint32_t context = 0);
  // The number of the last difference's magnitude class (LASzip's "k"), used by callers
  // as context for the next field.
  uint32_t k() const;
};

}  // namespace ferlo::laz
