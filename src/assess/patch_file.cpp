#include "assess/patch_file.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "copc/index.hpp"
#include "lasio/writer.hpp"

namespace ferlo::assess {
namespace {

// The indexing of a patch: the octree's usual node size and a fixed allowance.
constexpr uint32_t kPatchSpan = 128;
constexpr double kPatchMemoryGb = 4.0;

LasHeader patch_header(const LasHeader& first) {
  LasHeader h = first;
  std::erase_if(h.vlrs, [](const Vlr& v) { return !keep_on_rewrite(v); });
  std::erase_if(h.evlrs, [](const Vlr& v) { return !keep_on_rewrite(v); });
  return h;
}

Status write_part(const LasHeader& first_header, const uint8_t* records, size_t count,
                  const std::string& part, const std::string& target) {
  LasHeader header = patch_header(first_header);
  if (Status s = validate_header(header); !s.ok()) {
    return make_error(format("{}: {}", target, s.error()));
  }
  auto writer = PointWriter::create(part, header);
  if (!writer) return make_error(format("{}: {}", target, writer.error()));
  if (Status s = writer->write_records(records, count); !s.ok()) {
    return make_error(format("{}: {}", target, s.error()));
  }
  if (Status s = writer->close(); !s.ok()) {
    return make_error(format("closing {}: {}", part, s.error()));
  }
  return ok_status();
}

}  // namespace

std::string patch_part_path(const std::string& target) {
  const std::string ext = path_extension(target);
  return target.substr(0, target.size() - ext.size()) + "part." + ext;
}

Status write_patch_file(const LasHeader& first_header, const uint8_t* records, size_t count,
                        const std::string& target) {
  const std::string part = patch_part_path(target);
  // A part left by a run that was cut short is only ever an unfinished step of that run.
  remove_file_quietly(part);
  // The part is a step of this run until it is indexed: an interrupt removes it.
  hold_until_kept(part);
  Status written = write_part(first_header, records, count, part, target);
  if (!written) {
    remove_file_quietly(part);
    keep_on_interrupt(part);
    return written;
  }
  auto indexed = index_to_copc(part, target, {kPatchMemoryGb, kPatchSpan});
  remove_file_quietly(part);
  keep_on_interrupt(part);
  if (!indexed) return make_error(indexed.error());
  return ok_status();
}

}  // namespace ferlo::assess
