// The index subcommand: the indexer does every check; this passes the options on.
#include "copc/index.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

Status handle_index(const Index& args, Console& console) {
  FERLO_ASSIGN(std::string report,
               index_to_copc(args.src, args.dst, {args.max_memory_gb, args.span}));
  console.out(report);
  return ok_status();
}

}  // namespace ferlo::cli
