/*
 * Codes point records field by field into nine layers, each field predicted from the last record
 * of the same scanner channel. For each record a change mask comes first, then the return numbers,
 * x and y, and last the fields with layers of their own, whose contexts depend on what came
 * before. begin_chunk seeds the state from an uncoded first record and must precede the other
 * calls. Encoder and decoder update PointChannel in step, so contexts, predictions and order must
 * match on both sides.
 */
#include "laz/layered_point.hpp"

#include <bit>

#include "laz/layered_gpstime.hpp"

namespace ferlo::laz::layered {
namespace {

// The values index layers_, and finish_chunk and append_layers walk that array in order, so the
// order here is the order of the stored layers.
enum Layer : uint32_t {
  kReturnsXY = 0,
  kZ,
  kClassification,
  kFlags,
  kIntensity,
  kScanAngle,
  kUserData,
  kPointSource,
  kGpsTime,
};

// Bits of the per-record change mask, coded first in the returns-XY layer.
constexpr uint32_t kChannelChanged = 1u << 6;
constexpr uint32_t kSourceChanged = 1u << 5;
// Also picks contexts for the return number, the XY medians, the intensity and the scan angle, so
// it must be known before those are decoded.
constexpr uint32_t kGpsChanged = 1u << 4;
constexpr uint32_t kScanAngleChanged = 1u << 3;
constexpr uint32_t kReturnCountChanged = 1u << 2;
// The low two bits: return number the same (0), plus one (1), minus one (2) modulo 16,
// or coded in full (3).

// Groups (number of returns, return number) into six contexts for the XY medians;
// combinations that correct files never hold get contexts of their own.
constexpr uint8_t kReturnMap[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3},
    {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// How deep a return lies in its pulse, capped at 7: the context of the Z prediction.
uint32_t return_level(uint32_t n, uint32_t r) {
  // Works both ways round, so a return number above the count cannot underflow: 5 returns with
  // number 2 give 3, and so do 2 returns with number 5.
  const uint32_t d = n > r ? n - r : r - n;
  return d < 7 ? d : 7;
}

// Single (3), first (1), last (2) or intermediate (0) return.
uint32_t return_kind(uint32_t n, uint32_t r) { return (r == 1 ? 1u : 0u) + (r >= n ? 2u : 0u); }

// Gives 0 to 7, one for each model in changed_values. It describes the record before, as nothing
// is known yet of the one to come.
uint32_t last_context(const Point14& p) {
  return return_kind(p.number_of_returns, p.return_number) + (p.gps_changed ? 4u : 0u);
}

// Works modulo 16, so 15 to 0 counts as plus one and 0 to 15 as minus one.
uint32_t return_change(uint32_t r, uint32_t last_r) {
  if (r == last_r) return 0;
  if (r == ((last_r + 1) & 15)) return 1;
  if (r == ((last_r + 15) & 15)) return 2;
  return 3;
}

// Subtracts unsigned, since coordinates far apart would overflow a signed int. wrapping_sum undoes
// it exactly.
int32_t wrapping_diff(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t wrapping_sum(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Times compare as doubles, as every LAZ writer does: -0.0 equals 0.0 (and is written
// as 0.0), a NaN always counts as a change.
bool time_differs(uint64_t a, uint64_t b) {
  return std::bit_cast<double>(a) != std::bit_cast<double>(b);
}

// The median of the last five values, kept as a sorted window that alternately drops
// its largest and its smallest value; which one depends on where new values land.
class Median5 {
 public:
  void reset() {
    for (int32_t& v : v_) v = 0;
    drop_high_ = true;
  }
  // The window stays sorted, so the middle entry is the median.
  int32_t get() const { return v_[2]; }
  void add(int32_t x) {
    if (drop_high_) {
      // Must be tested before the shift, which can change v_[2].
      if (x >= v_[2]) drop_high_ = false;
      int i = 4;
      // Larger entries move up over the largest one until x fits: 1, 3, 5, 7, 9 with 4 added
      // becomes 1, 3, 4, 5, 7. The other branch mirrors this and drops the smallest: adding 6
      // gives 3, 5, 6, 7, 9.
      for (; i > 0 && v_[i - 1] > x; --i) v_[i] = v_[i - 1];
      v_[i] = x;
    } else {
      if (x <= v_[2]) drop_high_ = true;
      int i = 0;
      for (; i < 4 && v_[i + 1] < x; ++i) v_[i] = v_[i + 1];
      v_[i] = x;
    }
  }

 private:
  int32_t v_[5] = {};
  bool drop_high_ = true;
};

std::vector<SymbolModel> symbol_models(uint32_t count, uint32_t symbols) {
  std::vector<SymbolModel> v;
  v.reserve(count);
  for (uint32_t i = 0; i < count; ++i) v.emplace_back(symbols);
  return v;
}

}  // namespace

Point14 unpack_point(const uint8_t* rec) {
  Point14 p;
  p.x = get<int32_t>(rec);
  p.y = get<int32_t>(rec + 4);
  p.z = get<int32_t>(rec + 8);
  p.intensity = get<uint16_t>(rec + 12);
  p.return_number = rec[14] & 15;
  p.number_of_returns = rec[14] >> 4;
  const uint8_t f = rec[15];
  // Closes the gap left by the two channel bits, so six flag bits fit the 64 symbols of the flags
  // model. The byte 0xD5 gives flags 53 and channel 1.
  p.flags = static_cast<uint8_t>((f & 0x0F) | (((f >> 6) & 1) << 4) | ((f >> 7) << 5));
  p.channel = (f >> 4) & 3;
  p.classification = rec[16];
  p.user_data = rec[17];
  p.scan_angle = get<int16_t>(rec + 18);
  p.point_source = get<uint16_t>(rec + 20);
  p.gps_bits = get<uint64_t>(rec + 22);
  return p;
}

void pack_point(const Point14& p, uint8_t* rec) {
  put(rec, p.x);
  put(rec + 4, p.y);
  put(rec + 8, p.z);
  put(rec + 12, p.intensity);
  // Both numbers must stay within 4 bits, or they would run into each other.
  rec[14] = static_cast<uint8_t>(p.return_number | (p.number_of_returns << 4));
  // Opens the gap again: flags 53 and channel 1 give 0xD5.
  rec[15] = static_cast<uint8_t>((p.flags & 0x0F) | (p.channel << 4) | (((p.flags >> 4) & 1) << 6) |
                                 (((p.flags >> 5) & 1) << 7));
  rec[16] = p.classification;
  rec[17] = p.user_data;
  put(rec + 18, p.scan_angle);
  put(rec + 20, p.point_source);
  put(rec + 22, p.gps_bits);
}

// Everything the point codec remembers for one scanner channel.
struct PointChannel {
  // The context counts follow from the formulas in the coding methods: dy uses 0 to 21, z 0 to 19,
  // and return_step needs 13 symbols for steps 2 to 14.
  PointChannel()
      : changed_values(symbol_models(8, 128)),
        channel_step(3),
        number_of_returns(16, 16),
        return_number(16, 16),
        return_step(13),
        dx(32, 2),
        dy(32, 22),
        z(32, 20),
        classification(64, 256),
        flags(64, 64),
        user_data(64, 256),
        intensity(16, 4),
        scan_angle(16, 2),
        point_source(16) {}

  // (Re)starts the channel from a record: the chunk's first, or the last record of the
  // channel the chunk switched from.
  void begin(const Point14& from, bool for_encoder) {
    for (SymbolModel& m : changed_values) m.reset();
    channel_step.reset();
    return_step.reset();
    ++epoch;  // the lazy models reset on first use
    IntegerCompressor* ics[] = {&dx, &dy, &z, &intensity, &scan_angle, &point_source};
    for (IntegerCompressor* ic : ics) {
      if (for_encoder) {
        ic->init_encoder();
      } else {
        ic->init_decoder();
      }
    }
    for (Median5& m : dx_median) m.reset();
    for (Median5& m : dy_median) m.reset();
    // Every level starts from the same height, so a level not met before still has a sensible
    // prediction.
    for (int32_t& v : last_z) v = from.z;
    for (uint16_t& v : last_intensity) v = from.intensity;
    gps.begin(from.gps_bits, for_encoder);
    last = from;
    // The seed record may carry the flag from another channel; both sides clear it so that the
    // first mask context agrees.
    last.gps_changed = false;
  }

  Point14 last;
  // Handed to the lazy models at each use, so a restart need not visit them all.
  uint32_t epoch = 0;
  // Twelve is the six contexts of kReturnMap times two for whether the time changed.
  Median5 dx_median[12];
  Median5 dy_median[12];
  // One height per return level, since returns equally deep in their pulses tend to lie at similar
  // heights.
  int32_t last_z[8] = {};
  // Indexed by return kind times two, plus one if the time changed.
  uint16_t last_intensity[8] = {};

  std::vector<SymbolModel> changed_values;  // by the last record's return kind and time change
  SymbolModel channel_step;                 // new channel = old + 1 + symbol (mod 4)
  LazyModels number_of_returns;             // by the last number of returns
  LazyModels return_number;                 // by the last return number, time changed
  SymbolModel return_step;                  // return number step of 2..14, time unchanged
  IntegerCompressor dx, dy, z;
  LazyModels classification;  // by the last class (low 5 bits) and single-return flag
  LazyModels flags;           // by the last flags
  LazyModels user_data;       // by the last user data / 4
  IntegerCompressor intensity, scan_angle, point_source;
  GpsTimeState gps;
};

// ---- encoder ----

PointEncoder::PointEncoder(bool version4) : context_(version4) {}
// Defined here because destroying the owned channels needs the complete PointChannel type.
PointEncoder::~PointEncoder() = default;

PointChannel& PointEncoder::start_channel(uint32_t c, const Point14& from) {
  // A channel made for an earlier chunk is used again; begin() resets it.
  if (!channels_[c]) channels_[c] = std::make_unique<PointChannel>();
  channels_[c]->begin(from, true);
  used_[c] = true;
  return *channels_[c];
}

void PointEncoder::begin_chunk(const uint8_t* rec) {
  for (LayerOut& l : layers_) l.begin();
  // The decoder reads this layer for every record without asking whether it is active, so it has
  // to be present even if nothing changed.
  layers_[kReturnsXY].keep();
  layers_[kZ].keep();
  // States from the previous chunk still exist but must not predict in this one. A channel counts
  // only after start_channel has run again.
  for (bool& u : used_) u = false;
  const Point14 p = unpack_point(rec);
  current_ = p.channel;
  context_.begin(current_);
  start_channel(current_, p);
}

void PointEncoder::encode(const uint8_t* rec) {
  const Point14 p = unpack_point(rec);
  // Stays on the old channel until the mask is coded, because the decoder learns of a switch only
  // from that mask.
  PointChannel* ch = channels_[current_].get();
  const Point14* last = &ch->last;
  const uint32_t context = last_context(*last);
  const bool switched = p.channel != current_;
  // Fields are compared with the last record of the record's own channel.
  if (switched && used_[p.channel]) last = &channels_[p.channel]->last;
  // If the new channel is not in use yet, `last` is still the old channel's record. start_channel
  // copies that same record below, so the comparisons hold after the switch.
  const bool gps = time_differs(p.gps_bits, last->gps_bits);
  const uint32_t changes =
      (switched ? kChannelChanged : 0) |
      (p.point_source != last->point_source ? kSourceChanged : 0) | (gps ? kGpsChanged : 0) |
      (p.scan_angle != last->scan_angle ? kScanAngleChanged : 0) |
      (p.number_of_returns != last->number_of_returns ? kReturnCountChanged : 0) |
      return_change(p.return_number, last->return_number);
  ArithmeticEncoder& xy = layers_[kReturnsXY].enc();
  xy.encode_symbol(ch->changed_values[context], changes);
  if (switched) {
    // Three targets are possible, so the symbol is 0 to 2: going from channel 3 to 1 gives 1, and
    // the decoder computes 3 + 1 + 1 modulo 4.
    xy.encode_symbol(ch->channel_step, ((p.channel + 4 - current_) & 3) - 1);
    // Needs `ch` to be the old channel still, as the new one starts from its last record.
    if (!used_[p.channel]) start_channel(p.channel, ch->last);
    current_ = p.channel;
    ch = channels_[current_].get();
    last = &ch->last;
  }
  // Called for every record, switched or not, and at the same point in the decoder.
  context_.next(current_, switched);
  // The returns come first because they choose the contexts for x and y, whose sizes in turn
  // choose those for z.
  encode_returns(*ch, p, *last, changes, gps);
  encode_xy(*ch, p, *last, gps);
  encode_fields(*ch, p, *last, gps);
  // Only now may the old record go, since the three calls above predict from it.
  ch->last = p;
  ch->last.gps_changed = gps;
}

void PointEncoder::encode_returns(PointChannel& ch, const Point14& p, const Point14& last,
                                  uint32_t changes, bool gps) {
  ArithmeticEncoder& xy = layers_[kReturnsXY].enc();
  if (changes & kReturnCountChanged) {
    xy.encode_symbol(ch.number_of_returns.at(last.number_of_returns, ch.epoch),
                     p.number_of_returns);
  }
  if ((changes & 3) == 3) {
    // With a new time a new pulse is likely, so the number itself is coded. Otherwise the step
    // within the pulse is coded.
    if (gps) {
      xy.encode_symbol(ch.return_number.at(last.return_number, ch.epoch), p.return_number);
    } else {
      const int32_t step = p.return_number - last.return_number;
      // Steps of 0, plus one and minus one modulo 16 never get here, so the result is 0 to 12.
      // Going from 5 to 2 gives -3 + 14 = 11, and the decoder computes 5 + 11 + 2 modulo 16, which
      // is 2.
      xy.encode_symbol(ch.return_step, static_cast<uint32_t>(step > 1 ? step - 2 : step + 14));
    }
  }
}

void PointEncoder::encode_xy(PointChannel& ch, const Point14& p, const Point14& last, bool gps) {
  ArithmeticEncoder& xy = layers_[kReturnsXY].enc();
  const uint32_t n = p.number_of_returns;
  // Combines the return context with the time change into an index from 0 to 11.
  const uint32_t m = (kReturnMap[n][p.return_number] << 1) | (gps ? 1u : 0u);
  const int32_t dx = wrapping_diff(p.x, last.x);
  ch.dx.compress(xy, ch.dx_median[m].get(), dx, n == 1);
  // Added after coding, since the decoder knows dx only then.
  ch.dx_median[m].add(dx);
  // Taken right after dx was coded, so dy's context follows the size of dx's correction. The low
  // bit is cleared to make room for the single-return bit: k = 7 gives 6, or 7 for a single
  // return.
  const uint32_t k = ch.dx.k();
  const int32_t dy = wrapping_diff(p.y, last.y);
  ch.dy.compress(xy, ch.dy_median[m].get(), dy, (n == 1) + (k < 20 ? (k & ~1u) : 20));
  ch.dy_median[m].add(dy);
}

void PointEncoder::encode_fields(PointChannel& ch, const Point14& p, const Point14& last,
                                 bool gps) {
  const uint32_t n = p.number_of_returns;
  const uint32_t r = p.return_number;
  const uint32_t kind = return_kind(n, r);

  const uint32_t k = (ch.dx.k() + ch.dy.k()) / 2;
  const uint32_t level = return_level(n, r);
  // Uses the mean k of dx and dy, so it must follow encode_xy for the same record. The prediction
  // is the last height at this return level, not that of the record before.
  ch.z.compress(layers_[kZ].enc(), ch.last_z[level], p.z, (n == 1) + (k < 18 ? (k & ~1u) : 18));
  ch.last_z[level] = p.z;

  LayerOut& cls = layers_[kClassification];
  // The symbol below is coded for unchanged values too, as the decoder reads one per record while
  // the layer is active. The mark only notes whether the value changed.
  cls.mark(p.classification != last.classification);
  // Only the low five bits take part, so classes 5 and 37 share a pair of models.
  const uint32_t cls_context = ((last.classification & 0x1Fu) << 1) + (kind == 3 ? 1 : 0);
  cls.enc().encode_symbol(ch.classification.at(cls_context, ch.epoch), p.classification);

  LayerOut& flg = layers_[kFlags];
  flg.mark(p.flags != last.flags);
  flg.enc().encode_symbol(ch.flags.at(last.flags, ch.epoch), p.flags);

  LayerOut& ity = layers_[kIntensity];
  // Compares with the channel's last record, while the prediction comes from a slot. If no record
  // differs, the slots all hold the same value and the layer carries no news.
  ity.mark(p.intensity != last.intensity);
  const uint32_t ity_slot = (kind << 1) | (gps ? 1u : 0u);
  ch.intensity.compress(ity.enc(), ch.last_intensity[ity_slot], p.intensity, kind);
  ch.last_intensity[ity_slot] = p.intensity;

  // Coded only on a change. The mask already tells the decoder, so nothing is written for an equal
  // angle; the point source works the same way.
  if (p.scan_angle != last.scan_angle) {
    layers_[kScanAngle].mark(true);
    ch.scan_angle.compress(layers_[kScanAngle].enc(), last.scan_angle, p.scan_angle, gps);
  }

  LayerOut& usr = layers_[kUserData];
  usr.mark(p.user_data != last.user_data);
  // Dividing by 4 maps the last value onto the 64 models, so neighbouring values share statistics.
  usr.enc().encode_symbol(ch.user_data.at(last.user_data / 4u, ch.epoch), p.user_data);

  if (p.point_source != last.point_source) {
    layers_[kPointSource].mark(true);
    ch.point_source.compress(layers_[kPointSource].enc(), last.point_source, p.point_source);
  }

  if (gps) {
    layers_[kGpsTime].mark(true);
    // ch.gps keeps its own last times and is called only when the time changed, so the decoder
    // must skip the same records.
    ch.gps.encode(layers_[kGpsTime].enc(), p.gps_bits);
  }
}

void PointEncoder::finish_chunk(uint32_t* sizes) {
  for (uint32_t i = 0; i < kPointLayers; ++i) sizes[i] = layers_[i].finish();
}

// Call it after finish_chunk, whose sizes come in the same order.
void PointEncoder::append_layers(std::vector<uint8_t>& out) const {
  for (const LayerOut& l : layers_) l.append_to(out);
}

// ---- decoder ----

PointDecoder::PointDecoder(bool version4) : context_(version4) {}
PointDecoder::~PointDecoder() = default;

PointChannel& PointDecoder::start_channel(uint32_t c, const Point14& from) {
  if (!channels_[c]) channels_[c] = std::make_unique<PointChannel>();
  channels_[c]->begin(from, false);
  used_[c] = true;
  return *channels_[c];
}

bool PointDecoder::begin_chunk(const uint8_t* rec, const LayerBytes* layers) {
  for (uint32_t i = 0; i < kPointLayers; ++i) {
    // Fails before the old channel states are touched. The caller must not go on to decode() then,
    // as the layers are only partly set up.
    if (!layers_[i].begin(layers[i])) return false;
  }
  // Once set, this stays until the next chunk begins, so failed() can be asked after a run of
  // records and not only after each one.
  corrupt_ = false;
  for (bool& u : used_) u = false;
  const Point14 p = unpack_point(rec);
  current_ = p.channel;
  context_.begin(current_);
  start_channel(current_, p);
  return true;
}

bool PointDecoder::failed() const {
  if (corrupt_) return true;
  for (const LayerIn& l : layers_) {
    if (l.overran()) return true;
  }
  return false;
}

void PointDecoder::decode(uint8_t* rec) {
  PointChannel* ch = channels_[current_].get();
  ArithmeticDecoder& xy = layers_[kReturnsXY].dec();
  // Uses the old channel's models, as the encoder did before its switch.
  const uint32_t changes = xy.decode_symbol(ch->changed_values[last_context(ch->last)]);
  if (changes & kChannelChanged) {
    const uint32_t channel = (current_ + xy.decode_symbol(ch->channel_step) + 1) & 3;
    if (!used_[channel]) start_channel(channel, ch->last);
    current_ = channel;
    ch = channels_[current_].get();
    // A channel just started holds a copy of the old channel's record, including its channel
    // number, which pack_point would write out.
    ch->last.channel = static_cast<uint8_t>(channel);
  }
  context_.next(current_, (changes & kChannelChanged) != 0);
  const bool gps = (changes & kGpsChanged) != 0;
  // The record is rebuilt in place, so a field not decoded keeps its last value. Code that needs
  // an old value must read it before that field is overwritten.
  Point14& last = ch->last;
  decode_returns(*ch, last, changes, gps);
  decode_xy(*ch, last, gps);
  // The kind is worked out after decode_returns, so it describes the new record, as in the
  // encoder.
  decode_fields(*ch, last, return_kind(last.number_of_returns, last.return_number), gps, changes);
  pack_point(last, rec);
  // Set last because it belongs to the next record's mask context.
  last.gps_changed = gps;
}

void PointDecoder::decode_returns(PointChannel& ch, Point14& last, uint32_t changes, bool gps) {
  ArithmeticDecoder& xy = layers_[kReturnsXY].dec();
  if (changes & kReturnCountChanged) {
    last.number_of_returns = static_cast<uint8_t>(
        xy.decode_symbol(ch.number_of_returns.at(last.number_of_returns, ch.epoch)));
  }
  // The old number is both the base for the step and the model context, so it is saved before the
  // switch changes it.
  const uint32_t r = last.return_number;
  switch (changes & 3) {
    case 0:
      break;
    case 1:
      last.return_number = (r + 1) & 15;
      break;
    case 2:
      last.return_number = (r + 15) & 15;
      break;
    default:
      if (gps) {
        last.return_number =
            static_cast<uint8_t>(xy.decode_symbol(ch.return_number.at(r, ch.epoch)));
      } else {
        // Adds back the 2 that the encoder took off; the mask handles steps that pass 15 or 0.
        last.return_number = (r + xy.decode_symbol(ch.return_step) + 2) & 15;
      }
  }
}

void PointDecoder::decode_xy(PointChannel& ch, Point14& last, bool gps) {
  ArithmeticDecoder& xy = layers_[kReturnsXY].dec();
  const uint32_t n = last.number_of_returns;
  const uint32_t m = (kReturnMap[n][last.return_number] << 1) | (gps ? 1u : 0u);
  // The decoded value is the whole dx and not a correction, so it goes into both the coordinate
  // and the median.
  const int32_t dx = ch.dx.decompress(xy, ch.dx_median[m].get(), n == 1);
  last.x = wrapping_sum(last.x, dx);
  ch.dx_median[m].add(dx);
  const uint32_t k = ch.dx.k();
  const int32_t dy =
      ch.dy.decompress(xy, ch.dy_median[m].get(), (n == 1) + (k < 20 ? (k & ~1u) : 20));
  last.y = wrapping_sum(last.y, dy);
  ch.dy_median[m].add(dy);
}

void PointDecoder::decode_fields(PointChannel& ch, Point14& last, uint32_t kind, bool gps,
                                 uint32_t changes) {
  const uint32_t n = last.number_of_returns;
  // If the layer is inactive, z keeps its last value. The k values are still available, because
  // the returns-XY layer is decoded for every record.
  if (layers_[kZ].active()) {
    const uint32_t k = (ch.dx.k() + ch.dy.k()) / 2;
    const uint32_t level = return_level(n, last.return_number);
    last.z =
        ch.z.decompress(layers_[kZ].dec(), ch.last_z[level], (n == 1) + (k < 18 ? (k & ~1u) : 18));
    ch.last_z[level] = last.z;
  }
  if (layers_[kClassification].active()) {
    // Still the old class at this point, while `kind` is already that of the new record, which
    // matches the encoder's context.
    const uint32_t context = ((last.classification & 0x1Fu) << 1) + (kind == 3 ? 1 : 0);
    last.classification = static_cast<uint8_t>(
        layers_[kClassification].dec().decode_symbol(ch.classification.at(context, ch.epoch)));
  }
  if (layers_[kFlags].active()) {
    last.flags = static_cast<uint8_t>(
        layers_[kFlags].dec().decode_symbol(ch.flags.at(last.flags, ch.epoch)));
  }
  if (layers_[kIntensity].active()) {
    const uint32_t slot = (kind << 1) | (gps ? 1u : 0u);
    last.intensity = static_cast<uint16_t>(
        ch.intensity.decompress(layers_[kIntensity].dec(), ch.last_intensity[slot], kind));
    ch.last_intensity[slot] = last.intensity;
  }
  // Needs both tests: the mask says whether a value was written for this record, and active()
  // whether the layer can be read.
  if ((changes & kScanAngleChanged) && layers_[kScanAngle].active()) {
    last.scan_angle = static_cast<int16_t>(
        ch.scan_angle.decompress(layers_[kScanAngle].dec(), last.scan_angle, gps));
  }
  if (layers_[kUserData].active()) {
    last.user_data = static_cast<uint8_t>(
        layers_[kUserData].dec().decode_symbol(ch.user_data.at(last.user_data / 4u, ch.epoch)));
  }
  if ((changes & kSourceChanged) && layers_[kPointSource].active()) {
    last.point_source = static_cast<uint16_t>(
        ch.point_source.decompress(layers_[kPointSource].dec(), last.point_source));
  }
  if (gps && layers_[kGpsTime].active()) {
    // A bad time does not stop the record. The flag is kept for failed(), and current() still
    // supplies a time.
    if (!ch.gps.decode(layers_[kGpsTime].dec())) corrupt_ = true;
    last.gps_bits = ch.gps.current();
  }
}

}  // namespace ferlo::laz::layered
