// The apply-edits subcommand: the cloud's stamp, its edit list, then the edited copy.
#include "base/files.hpp"
#include "base/text.hpp"
#include "copc/hierarchy.hpp"
#include "copcpatch/apply_edits.hpp"
#include "edits/edit_file.hpp"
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
  // The points the cloud's hierarchy holds bound the list's size: its edits can name no
  // others. The header's total is only a claim (a damaged one names 2^40 points for a file of
  // kilobytes). A cloud whose hierarchy cannot be read is refused with the reason apply-edits
  // gives, before a list no bound holds for is read.
  FERLO_ASSIGN(const CopcHierarchy hierarchy, read_copc_hierarchy(args.src));
  const uint64_t points = editable_points(hierarchy.entries, stamp->size);
  FERLO_ASSIGN(EditList edits, load_edit_list(list_path, stamp->size, stamp->modified, points));
  FERLO_ASSIGN(std::string report, apply_edits(args.src, edits, args.dst));
  console.out(report);
  return ok_status();
}

}  // namespace ferlo::cli
