// The merge subcommand: the plan refuses inputs that do not belong together; then either the
// plan is printed (--dry-run) or the pass writes the output.
#include "main/copc_output.hpp"
#include "main/handlers.hpp"
#include "merge/pass.hpp"
#include "merge/plan.hpp"

namespace ferlo::cli {

Status handle_merge(const Merge& args, Console& console) {
  FERLO_ASSIGN(const MergePlan plan, build_merge_plan(args.srcs, args.drop_extra_bytes));
  if (args.dry_run) {
    // The output is neither created nor looked at.
    console.out(print_merge_dry_run(plan, args.out));
    return ok_status();
  }
  FERLO_ASSIGN(std::string report, run_job_then_index(args.out, [&](const std::string& out) {
                 return merge_files(plan, out);
               }));
  console.out(report);
  return ok_status();
}

}  // namespace ferlo::cli
