/*
 * Runs a job's output pass either straight into its destination or, for a COPC name, into a
 * pending file that is then indexed. The destination check works out the pending path from the
 * destination alone, so a handler can call it early and get the same refusals. The indexing
 * settings are built afresh for each run.
 */
#include "main/copc_output.hpp"

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "copc/index.hpp"

namespace ferlo::cli {

Status check_job_destination(const std::string& destination) {
  if (path_exists(destination)) return make_error(refuse_overwrite_text(destination));
  if (!is_copc_output_path(destination)) return ok_status();
  const std::string pending = pending_output_path(destination);
  // A leftover of an earlier run: the pass would refuse it, and its text, rewritten to name
  // the destination, would point at the wrong file.
  if (path_exists(pending)) {
    return make_error(format(
        "refusing to overwrite a file that already exists:\n  {}\nIt is the pending file of an "
        "earlier run that was to be indexed into {}; index it with `ferlo index`, or remove it, "
        "and run again.",
        pending, destination));
  }
  return ok_status();
}

Result<std::string> run_job_then_index(const std::string& destination, const OutputPass& pass) {
  if (!is_copc_output_path(destination)) return pass(destination);
  // Repeated even when the caller has already checked, since a file may have appeared during a
  // long read before the pass.
  FERLO_TRY(check_job_destination(destination));
  return write_pending_then_index(destination, pass, copc_road_options());
}

WriteThenIndexOptions copc_road_options() {
  WriteThenIndexOptions options;
  options.memory_gb = [] { return 4.0; };
  options.span = 128;
  options.rewrite_pass_error = true;
  options.index_where = "the Index (COPC) tab (or `ferlo index`)";
  options.raise_allowance = "the memory allowance";
  return options;
}

}  // namespace ferlo::cli
