// Where the binary grid readers take their bytes from: a file, read where needed (the nodes
// go straight into the grid's memory), or bytes in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "base/files.hpp"
#include "base/result.hpp"
#include "geoid/geoid.hpp"

namespace ferlo {

class GridSource {
 public:
  static Result<GridSource> open_file(std::string_view path) {
    FERLO_ASSIGN(InFile f, InFile::open(path));
    GridSource s;
    s.size_ = f.size();
    s.file_.emplace(std::move(f));
    return s;
  }
  static GridSource from_memory(std::span<const uint8_t> bytes) {
    GridSource s;
    s.memory_ = bytes;
    s.size_ = bytes.size();
    return s;
  }

  uint64_t size() const { return size_; }

  // Exactly n bytes at `offset`; the caller has checked that they lie inside.
  Status read(uint64_t offset, void* dst, size_t n) const {
    if (offset > size_ || n > size_ - offset) return make_error("unexpected end of file");
    if (file_) return file_->read_at(offset, dst, n);
    if (n > 0) std::memcpy(dst, memory_.data() + offset, n);
    return ok_status();
  }

 private:
  GridSource() = default;
  std::optional<InFile> file_;
  std::span<const uint8_t> memory_;
  uint64_t size_ = 0;
};

Result<GeoidGrid> read_gtx_grid(std::string_view path, const GridSource& src, double sign);
Result<GeoidGrid> read_ggf_grid(std::string_view path, const GridSource& src, double sign);

}  // namespace ferlo
