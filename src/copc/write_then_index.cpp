#include "copc/write_then_index.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/interrupt.hpp"
#include "base/text.hpp"
#include "copc/index.hpp"

namespace ferlo {
namespace {

// Moves the pending file into place, but never over a file that appeared meanwhile: only
// what this run wrote may be replaced, and nothing it did not.
Status move_into_place(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return ok_status();
  }
  return make_error(os_error_text(errno));
}

// The pass's report already says that the destination was written: the index report, which
// follows it, is headed by the step instead of a second "wrote" of the same file.
std::string as_index_step(const std::string& index_report, std::string_view destination) {
  const std::string heading = format("wrote {}\n", destination);
  if (!index_report.starts_with(heading)) return index_report;
  return "indexed as COPC\n" + index_report.substr(heading.size());
}

}  // namespace

std::string copc_retry_advice(CopcRefusal refusal, const WriteThenIndexOptions& options) {
  switch (refusal) {
    case CopcRefusal::kAllowance:
      return format("Raise {} and run it through {} to finish turning it into one.",
                    options.raise_allowance, options.index_where);
    case CopcRefusal::kWaveforms:
      return "It cannot be turned into one as it is: its point format carries waveforms, which "
             "no COPC point format can hold. A copy in a point format without waveforms can be "
             "indexed.";
    case CopcRefusal::kNoPoints:
      return "It cannot be turned into one: it holds no points, and a COPC file needs at least "
             "one. Only a result that keeps some points can be indexed.";
    case CopcRefusal::kFile:
      return "Indexing it again would be refused for the same reason; the text above says what "
             "the file needs first.";
    case CopcRefusal::kOther:
      break;
  }
  return format("Run it through {} to finish turning it into one.", options.index_where);
}

std::string rewrite_pending_path(std::string text, std::string_view pending,
                                 std::string_view destination) {
  if (pending.empty()) return text;
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = text.find(pending, at)) != std::string::npos; at = hit + pending.size()) {
    out.append(text, at, hit - at);
    out.append(destination);
  }
  out.append(text, at, std::string::npos);
  return out;
}

Result<std::string> write_pending_then_index(const std::string& destination, const OutputPass& pass,
                                             const WriteThenIndexOptions& options) {
  const std::string pending = pending_output_path(destination);
  // Finished as a file once the pass closes it, but still only a step of this run: an
  // interrupt while indexing removes it with the unfinished output.
  hold_until_kept(pending);
  auto report = pass(pending);
  if (!report) {
    keep_on_interrupt(pending);
    if (!options.rewrite_pass_error) return report;
    return make_error(rewrite_pending_path(report.error(), pending, destination));
  }
  // The reports end with a line break: one more makes the blank line between them.
  std::string pass_report = rewrite_pending_path(std::move(report).value(), pending, destination);
  while (!pass_report.empty() && pass_report.back() == '\n') pass_report.pop_back();
  const double memory_gb = options.memory_gb ? options.memory_gb() : 4.0;
  CopcRefusal refusal = CopcRefusal::kOther;
  auto indexed =
      index_to_copc(pending, destination, {memory_gb, options.span}, options.progress, refusal);
  if (indexed) {
    remove_file_quietly(pending);
    return format("{}\n\n{}", pass_report, as_index_step(*indexed, destination));
  }
  // Whether moved or not, the result is now what the error text tells the user about.
  Status moved = move_into_place(pending, destination);
  keep_on_interrupt(pending);
  if (moved) {
    return make_error(
        format("{}\n\nindexing {} as COPC failed:\n{}\n\nThe result itself is not lost: it is "
               "saved at that path as an ordinary LAZ, usable right now. {}",
               pass_report, destination, indexed.error(), copc_retry_advice(refusal, options)));
  }
  return make_error(format(
      "{}\n\nindexing {} as COPC failed:\n{}\n\nWorse, the finished result could not be moved "
      "into place either ({}); it is still at {}.",
      pass_report, destination, indexed.error(), moved.error(), pending));
}

}  // namespace ferlo
