/*
 * Connects libtiff to the program's own file objects, and adds helpers that read tags, write one
 * GeoTIFF key and judge decoded sizes. Reader and writer each own a State on the heap, whose
 * address libtiff holds as its client handle and passes back to the static procs for reads,
 * writes, seeks and errors. The address stays the same when the owner is moved. The State tracks
 * the position and the first error text. A writer has to be ended with close(), which writes the
 * directory and then closes the file.
 */
#include "tiff/tiff_file.hpp"

#include <geotiff/geotiff.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace ferlo {
namespace {

// Both the size of a buffer refill and the limit from which a read goes straight to the caller's
// memory.
constexpr size_t kReadBuffer = 1 << 20;  // 1 MiB
// No single allocation of libtiff's own may exceed this: strip offset tables and raw strip
// bytes of real files are far smaller, and a header that asks for more is refused.
constexpr tmsize_t kMaxLibtiffAlloc = tmsize_t{1} << 30;

// libtiff's process-wide settings, made once before the first file: no message is printed
// (each handle keeps its own), and the GeoTIFF tags are known.
void init_libtiff() {
  // The settings are shared by the whole process, so threads that open files at the same time wait
  // here until the first has made them.
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    XTIFFInitialize();
  });
}

// Only the first message is stored; later ones leave it as it is. Text beyond 1023 characters is
// cut off.
int keep_first_error(std::string& into, const char* fmt, va_list ap) {
  if (into.empty()) {
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    into = text;
  }
  return 1;  // handled: nothing reaches the process-wide handler
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The caller frees the result once the file is open. `state` is handed back to both handlers for
// as long as the TIFF handle lives, so it has to outlive that handle.
TIFFOpenOptions* make_options(void* state, TIFFErrorHandlerExtR on_error) {
  TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(o, kMaxLibtiffAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(o, on_error, state);
  TIFFOpenOptionsSetWarningHandlerExtR(o, ignore_warning, state);
  return o;
}

// Zero tells libtiff that mapping is not available, so it goes through the read proc.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// Shared by reader and writer. A backward step arrives as a wrapped unsigned offset and the
// addition wraps back: from 100, an offset of 2^64 - 20 gives 80. A position past the end is
// accepted; the reader then returns 0 bytes and the writer fills the gap. An unknown `whence`
// leaves the position alone.
toff_t seek_to(uint64_t& pos, uint64_t size, toff_t off, int whence) {
  switch (whence) {
    case SEEK_SET:
      pos = off;
      break;
    case SEEK_CUR:
      pos += off;
      break;
    case SEEK_END:
      pos = size + off;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  return pos;
}

// Drops the GeoTIFF library's messages; failures are told by its return values.
void silent_geotiff(GTIF*, int, const char*, ...) {}

}  // namespace

// ---- Reading ----

struct TiffReader::State {
  // The source is either this file or `memory`; a null `memory` selects the file.
  std::optional<InFile> file;
  // Borrowed, not copied: the bytes have to stay valid for as long as the reader is used.
  const uint8_t* memory = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  std::vector<uint8_t> buf;
  // The buffer holds the file's bytes from buf_start up to, but not including, buf_start +
  // buf_len; a length of 0 means it holds none.
  uint64_t buf_start = 0;
  size_t buf_len = 0;
  std::string error;
  TIFF* tif = nullptr;

  // Copies up to n bytes from the position; -1 on a read error.
  tmsize_t read(uint8_t* dst, size_t n) {
    // A position past the end leaves 0 bytes instead of a wrapped difference. Near the end the
    // read is shortened: size 100, position 90 and a request for 20 give 10.
    const uint64_t left = pos < size ? size - pos : 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, left));
    if (n == 0) return 0;
    if (memory != nullptr) {
      std::memcpy(dst, memory + pos, n);
      pos += n;
      return static_cast<tmsize_t>(n);
    }
    size_t done = 0;
    // The part already buffered is used first. With the first 1048576 bytes buffered, a read of 10
    // at 1048570 takes 6 from the buffer and the last 4 from a refill that starts at 1048576.
    if (pos >= buf_start && pos < buf_start + buf_len) {
      const size_t at = static_cast<size_t>(pos - buf_start);
      done = std::min(n, buf_len - at);
      std::memcpy(dst, buf.data() + at, done);
    }
    const uint64_t from = pos + done;
    const size_t rest = n - done;
    // A large remainder skips the buffer, which keeps describing the range it already held.
    if (rest >= kReadBuffer) {
      if (!read_at(from, dst + done, rest)) return -1;
    } else if (rest > 0) {
      // The refill stops at the end of the file. It still covers `rest`, since n was cut to the
      // bytes left and `rest` is below the buffer size.
      const size_t fill = static_cast<size_t>(std::min<uint64_t>(kReadBuffer, size - from));
      buf.resize(kReadBuffer);
      if (!read_at(from, buf.data(), fill)) return -1;
      buf_start = from;
      buf_len = fill;
      std::memcpy(dst + done, buf.data(), rest);
    }
    pos += n;
    return static_cast<tmsize_t>(n);
  }

  // libtiff learns only of the -1, so the reason is kept here for error_text().
  bool read_at(uint64_t at, uint8_t* dst, size_t n) {
    Status st = file->read_at(at, dst, n);
    if (!st && error.empty()) error = st.error();
    return st.ok();
  }

  static tmsize_t read_proc(thandle_t h, void* dst, tmsize_t n) {
    // Keeps a negative count from turning into a huge size_t.
    if (n <= 0) return 0;
    return static_cast<State*>(h)->read(static_cast<uint8_t*>(dst), static_cast<size_t>(n));
  }
  static tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }
  static toff_t seek_proc(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<State*>(h);
    return seek_to(s->pos, s->size, off, whence);
  }
  // Nothing to do: the file belongs to the State and goes with it.
  static int close_proc(thandle_t) { return 0; }
  static toff_t size_proc(thandle_t h) { return static_cast<State*>(h)->size; }
  static int on_error(TIFF*, void* self, const char*, const char* fmt, va_list ap) {
    return keep_first_error(static_cast<State*>(self)->error, fmt, ap);
  }
};

Result<TiffReader> TiffReader::open_state(std::unique_ptr<State> s) {
  init_libtiff();
  TIFFOpenOptions* opts = make_options(s.get(), &State::on_error);
  // "m": never memory-map.
  s->tif = TIFFClientOpenExt("tiff", "rm", s.get(), &State::read_proc, &State::write_proc,
                             &State::seek_proc, &State::close_proc, &State::size_proc, no_map,
                             no_unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (s->tif == nullptr) {
    return make_error(s->error.empty() ? std::string("not a TIFF file") : s->error);
  }
  return TiffReader(std::move(s));
}

TiffReader::TiffReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
TiffReader::TiffReader(TiffReader&&) noexcept = default;
// The old handle is closed before its State is replaced, because TIFFClose still calls the procs
// with that State. Without the self-check, assigning a reader to itself would leave it with a
// closed handle.
TiffReader& TiffReader::operator=(TiffReader&& o) noexcept {
  if (this != &o) {
    if (s_ && s_->tif) TIFFClose(s_->tif);
    s_ = std::move(o.s_);
  }
  return *this;
}
TiffReader::~TiffReader() {
  if (s_ && s_->tif) TIFFClose(s_->tif);
}

Result<TiffReader> TiffReader::open_file(std::string_view path) {
  auto s = std::make_unique<State>();
  FERLO_ASSIGN(InFile f, InFile::open(path));
  // Taken before the file is moved into the State.
  s->size = f.size();
  s->file.emplace(std::move(f));
  return open_state(std::move(s));
}

Result<TiffReader> TiffReader::open_memory(const uint8_t* data, size_t size) {
  auto s = std::make_unique<State>();
  static const uint8_t kEmpty = 0;
  // A null pointer would select the file, which is not set here. The stand-alone byte gives a
  // non-null address, and a size of 0 keeps it from being read.
  s->memory = data != nullptr ? data : &kEmpty;
  s->size = data != nullptr ? size : 0;
  return open_state(std::move(s));
}

TIFF* TiffReader::get() const { return s_->tif; }
uint64_t TiffReader::source_size() const { return s_->size; }
std::string TiffReader::error_text(std::string_view fallback) const {
  return s_->error.empty() ? std::string(fallback) : s_->error;
}
// Lets the next failure be recorded, since a stored message blocks later ones.
void TiffReader::clear_error() { s_->error.clear(); }

// ---- Writing ----

struct TiffWriter::State {
  OutFile file;
  // Where libtiff will write next. It is separate from file.position(), which serves as the end of
  // what has been appended.
  uint64_t cursor = 0;
  std::string error;
  TIFF* tif = nullptr;

  explicit State(OutFile f) : file(std::move(f)) {}

  // Returns true when the status is good, so callers test it with "!".
  bool fail(const Status& st) {
    if (!st.ok() && error.empty()) error = st.error();
    return st.ok();
  }

  // Writes at the cursor: over bytes already written in place, past the end by appending
  // (with zeros up to the cursor when libtiff has seeked beyond the end).
  tmsize_t write(const uint8_t* p, size_t n) {
    uint64_t at = cursor;
    size_t left = n;
    const uint64_t end = file.position();
    // A write may straddle the end: with 100 bytes in the file and the cursor at 90, 20 bytes
    // become 10 written in place and 10 appended.
    if (at < end) {
      const size_t inside = static_cast<size_t>(std::min<uint64_t>(left, end - at));
      if (!fail(file.write_at(at, p, inside))) return -1;
      p += inside;
      left -= inside;
      at += inside;
    }
    if (left > 0) {
      static const uint8_t zeros[4096] = {};
      // Zeros go out in blocks of at most 4096: an end at 800 and a cursor at 5000 leave a gap of
      // 4200, written as 4096 and 104.
      for (uint64_t gap = at - file.position(); gap > 0;) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(gap, sizeof zeros));
        if (!fail(file.write(zeros, step))) return -1;
        gap -= step;
      }
      if (!fail(file.write(p, left))) return -1;
    }
    // Reached only when all parts were written; after a failure the cursor stays where it was.
    cursor += n;
    return static_cast<tmsize_t>(n);
  }

  static tmsize_t read_proc(thandle_t, void*, tmsize_t) { return -1; }
  static tmsize_t write_proc(thandle_t h, void* src, tmsize_t n) {
    if (n <= 0) return 0;
    return static_cast<State*>(h)->write(static_cast<const uint8_t*>(src), static_cast<size_t>(n));
  }
  static toff_t seek_proc(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<State*>(h);
    return seek_to(s->cursor, s->file.position(), off, whence);
  }
  static int close_proc(thandle_t) { return 0; }
  static toff_t size_proc(thandle_t h) { return static_cast<State*>(h)->file.position(); }
  static int on_error(TIFF*, void* self, const char*, const char* fmt, va_list ap) {
    return keep_first_error(static_cast<State*>(self)->error, fmt, ap);
  }
};

TiffWriter::TiffWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
TiffWriter::TiffWriter(TiffWriter&&) noexcept = default;
TiffWriter& TiffWriter::operator=(TiffWriter&& o) noexcept {
  if (this != &o) {
    if (s_ && s_->tif) TIFFClose(s_->tif);
    s_ = std::move(o.s_);
  }
  return *this;
}
TiffWriter::~TiffWriter() {
  // An unfinished writer: libtiff's handle goes, the file stays for its owner to remove.
  if (s_ && s_->tif) TIFFCleanup(s_->tif);
}

Result<TiffWriter> TiffWriter::create(OutFile file) {
  init_libtiff();
  auto s = std::make_unique<State>(std::move(file));
  TIFFOpenOptions* opts = make_options(s.get(), &State::on_error);
  // "w": a new file; "l": little-endian; classic TIFF (no "8").
  s->tif = TIFFClientOpenExt(s->file.path().c_str(), "wlm", s.get(), &State::read_proc,
                             &State::write_proc, &State::seek_proc, &State::close_proc,
                             &State::size_proc, no_map, no_unmap, opts);
  TIFFOpenOptionsFree(opts);
  if (s->tif == nullptr) {
    return make_error(s->error.empty() ? std::string("the TIFF encoder failed") : s->error);
  }
  return TiffWriter(std::move(s));
}

TIFF* TiffWriter::get() const { return s_->tif; }
std::string TiffWriter::error_text(std::string_view fallback) const {
  return s_->error.empty() ? std::string(fallback) : s_->error;
}

// Call it once: the handle is gone afterwards. An error recorded earlier makes it fail even if the
// directory is written. The handle is set to null so that the destructor does not free it again,
// and the file is closed last, after libtiff has finished with it.
Status TiffWriter::close() {
  const bool written = TIFFWriteDirectory(s_->tif) == 1 && s_->error.empty();
  TIFFCleanup(s_->tif);
  s_->tif = nullptr;
  if (!written) return make_error(error_text());
  return s_->file.close();
}

// ---- Tags ----

namespace {

// A variable-count tag of element type T: (count, values) as libtiff hands them out.
template <class T>
std::optional<std::vector<T>> variable_tag(TIFF* tif, uint32_t tag, TIFFDataType type) {
  const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
  // TIFFGetField takes untyped arguments, so the field has to be known to pass a count and to hold
  // elements of type T before pointers are handed over.
  if (f == nullptr || TIFFFieldDataType(f) != type || !TIFFFieldPassCount(f)) return std::nullopt;
  T* data = nullptr;
  uint32_t n = 0;
  // The width of the count depends on the field: 32 bits for TIFF_VARIABLE2, otherwise 16. The
  // variable has to match what libtiff stores through the pointer.
  if (TIFFFieldReadCount(f) == TIFF_VARIABLE2) {
    if (TIFFGetField(tif, tag, &n, &data) != 1) return std::nullopt;
  } else {
    uint16_t n16 = 0;
    if (TIFFGetField(tif, tag, &n16, &data) != 1) return std::nullopt;
    n = n16;
  }
  // A tag that is present without values gives an empty vector; nullopt means absent or of another
  // type.
  if (data == nullptr) return std::vector<T>{};
  // Copied, because the array belongs to libtiff.
  return std::vector<T>(data, data + n);
}

}  // namespace

std::optional<std::vector<double>> tiff_tag_doubles(TIFF* tif, uint32_t tag) {
  return variable_tag<double>(tif, tag, TIFF_DOUBLE);
}

std::optional<std::string> tiff_tag_text(TIFF* tif, uint32_t tag) {
  const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
  if (f == nullptr || TIFFFieldDataType(f) != TIFF_ASCII) return std::nullopt;
  const char* text = nullptr;
  if (!TIFFFieldPassCount(f)) {
    if (TIFFGetField(tif, tag, &text) != 1 || text == nullptr) return std::nullopt;
    return std::string(text);
  }
  // Counted text: take the count, and stop at a NUL within it.
  const auto chars = variable_tag<char>(tif, tag, TIFF_ASCII);
  if (!chars) return std::nullopt;
  std::string out(chars->begin(), chars->end());
  if (const size_t nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
  return out;
}

std::optional<std::vector<uint16_t>> tiff_geokey_directory(TIFF* tif) {
  return variable_tag<uint16_t>(tif, kGeoKeyDirectoryTag, TIFF_SHORT);
}

// Four shorts of header, the last being the number of entries, come before entries of four shorts
// each. In {1, 1, 0, 1, 1025, 0, 1, 2} the single entry starts at index 4, so key 1025 gives 2.
std::optional<uint16_t> geokey_short_value(const std::vector<uint16_t>& directory, uint16_t key) {
  if (directory.size() < 4) return std::nullopt;
  const size_t entries = directory[3];
  for (size_t i = 0; i < entries; ++i) {
    const size_t at = 4 + 4 * i;
    // The header may announce more entries than the tag holds; the search ends at the last
    // complete one.
    if (at + 4 > directory.size()) break;
    // A zero in the second place means the value is stored in the entry itself. Otherwise the
    // fourth number is an offset, so the entry is passed over.
    if (directory[at] == key && directory[at + 1] == 0) return directory[at + 3];
  }
  return std::nullopt;
}

// Has to run before the writer's close(), which writes the directory with the tags set here. The
// value is passed as int, as the variable arguments of GTIFKeySet require for a short.
Status tiff_write_raster_type_key(TIFF* tif, uint16_t raster_type) {
  GTIF* g = GTIFNewEx(tif, silent_geotiff, nullptr);
  if (g == nullptr) return make_error("cannot start the GeoTIFF keys");
  const bool ok = GTIFKeySet(g, GTRasterTypeGeoKey, TYPE_SHORT, 1, int{raster_type}) == 1 &&
                  GTIFWriteKeys(g) == 1;
  GTIFFree(g);
  if (!ok) return make_error("cannot write the GeoTIFF keys");
  return ok_status();
}

// A ceiling on decoded bytes per stored byte. Compressions not listed get the largest factor, so
// tiff_size_plausible is most lenient with them.
uint64_t tiff_max_expansion(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;  // two bytes give a run of at most 128
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1100;  // deflate reaches 1032 to 1
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return 4096;
    default:
      return 65536;
  }
}

// An overflowing product becomes the largest value, so a limit built from it stays high instead of
// wrapping to a small number.
uint64_t mul_saturating(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return UINT64_MAX;
  return r;
}

// For 1000 file bytes in PackBits the limit is 64000: that many decoded bytes pass, and 64001 do
// not.
bool tiff_size_plausible(uint64_t decoded_bytes, uint64_t file_bytes, uint16_t compression) {
  return decoded_bytes <= mul_saturating(file_bytes, tiff_max_expansion(compression));
}

}  // namespace ferlo
