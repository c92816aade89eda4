// The apply-edits subcommand: the cloud's stamp, its edit list, then the edited copy.
#include <algorithm>

#include "base/files.hpp"
#include "base/text.hpp"
#include "copcpatch/apply_edits.hpp"
#include "edits/edit_file.hpp"
#include "lasio/reader.hpp"
#include "laz/laz.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

Status handle_apply_edits(const ApplyEdits& args, Console& console) {
  const std::string list_path = args.edits ? *args.edits : default_edit_list_path(args.src);
  // The stamp first: a missing cloud is reported before any edit list is looked for.
  auto stamp = identity_stamp(args.src);
  if (!stamp) return make_error(ferlo::format("{}: {}", args.src, stamp.error()));
  if (!args.edits && !path_exists(list_path)) {
    return make_error(ferlo::format(
        "no edits were saved for {}: there is no {} beside it.\nThe 3D viewer saves a cloud's "
        "edits beside it as they are made; to apply a list kept elsewhere, give it with --edits.",
        args.src, list_path));
  }
  // The cloud's point count bounds the list's size. A cloud whose header cannot be read is
  // refused by apply_edits below, after the list as the steps go; until then its byte count
  // stands in, which bounds the read all the same. A header may claim any count, but the
  // cloud's file can hold no more points than its bytes allow.
  const Result<LasHeader> header = read_las_header(args.src);
  const uint64_t points =
      std::min(header ? header->point_count : stamp->size, laz::most_records_in_file(stamp->size));
  FERLO_ASSIGN(EditList edits, load_edit_list(list_path, stamp->size, stamp->modified, points));
  FERLO_ASSIGN(std::string report, apply_edits(args.src, edits, args.dst));
  console.out(report);
  return ok_status();
}

}  // namespace ferlo::cli
