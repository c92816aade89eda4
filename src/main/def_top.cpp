// The top-level command: name, version, about, the global --threads and the subcommands.
#include <map>
#include <mutex>

#include "base/text.hpp"
#include "main/definition.hpp"

namespace ferlo::cli {

namespace {

// Every subcommand's arguments also form a group named after its record; the group
// allows any members together, so it only names the record.
CommandDef with_record_group(CommandDef cmd, std::string record) {
  // The group holds copies of the ids in cmd.args at this moment, so a define function must have
  // added all its arguments before its command is wrapped; one added later would be left out of
  // the group.
  GroupDef group{std::move(record), {}, true};
  for (const ArgDef& a : cmd.args) group.members.push_back(a.id);
  // Inserted ahead of any groups the command brought along, so the record's group is at index 0.
  cmd.groups.insert(cmd.groups.begin(), std::move(group));
  return cmd;
}

// The first text stored under a key wins: a later call with the same key and another value gets
// the old text back, so each differing default needs a key of its own. Entries are not erased or
// changed, and a std::map does not move its nodes, so the returned reference stays valid after the
// lock is released.
const std::string& remember_default(std::string_view key, const std::string& text) {
  static std::mutex lock;
  // std::less<> lets find() compare a string_view directly, so a std::string key is built only
  // when an entry is added.
  static std::map<std::string, std::string, std::less<>> texts;
  std::lock_guard<std::mutex> guard(lock);
  auto it = texts.find(key);
  if (it == texts.end()) it = texts.emplace(std::string(key), text).first;
  return it->second;
}

}  // namespace

const std::string& default_f64(std::string_view key, double value) {
  return remember_default(key, shortest_decimal(value));
}

const std::string& default_uint(std::string_view key, uint64_t value) {
  return remember_default(key, std::to_string(value));
}

const std::string& default_word(std::string_view key, const std::string& name) {
  return remember_default(key, name);
}

void define_subcommands(CommandDef& root) {
  root.subcommands.push_back(with_record_group(define_height(), "Height"));
  root.subcommands.push_back(with_record_group(define_reproject(), "Reproject"));
  root.subcommands.push_back(with_record_group(define_thin(), "Thin"));
  root.subcommands.push_back(with_record_group(define_classify(), "Classify"));
  root.subcommands.push_back(with_record_group(define_index(), "Index"));
  root.subcommands.push_back(with_record_group(define_apply_edits(), "ApplyEdits"));
  // Held in a local first, because its nested commands need their own record groups before it is
  // moved into the root.
  CommandDef assess = with_record_group(define_assess(), "Assess");
  // Names pair with nested commands by position, so this list needs one entry per nested command,
  // in the order define_assess() adds them.
  const char* nested[] = {"Suggest", "Prepare", "Score"};
  for (size_t i = 0; i < assess.subcommands.size(); ++i) {
    assess.subcommands[i] = with_record_group(std::move(assess.subcommands[i]), nested[i]);
  }
  root.subcommands.push_back(std::move(assess));
  root.subcommands.push_back(with_record_group(define_merge(), "Merge"));
  root.subcommands.push_back(with_record_group(define_colorize(), "Colorize"));
  root.subcommands.push_back(with_record_group(define_ortho(), "Ortho"));
  root.subcommands.push_back(with_record_group(define_ldp(), "Ldp"));
  root.subcommands.push_back(with_record_group(define_geoid(), "Geoid"));
  root.subcommands.push_back(with_record_group(define_info(), "Info"));
  root.subcommands.push_back(with_record_group(define_crs(), "Crs"));
  root.subcommands.push_back(with_record_group(define_zones(), "Zones"));
}

CommandDef build_cli_command() {
  CommandDef root;
  root.name = "ferlo";
  // The root's group is written by hand and refers to the option by id, so the text here must
  // match the id given to option() below.
  root.groups.push_back(GroupDef{"Cli", {"threads"}, true});
  root.add(option("threads", ValueType::U64))
      .with_help("Worker threads. Defaults to every core")
      .make_global();
  define_subcommands(root);
  root.version = std::string(kVersion);
  root.about = "Convert LAS/LAZ point-cloud heights and coordinates.";
  root.subcommand_required = true;
  root.help_when_no_args = true;
  return root;
}

}  // namespace ferlo::cli
