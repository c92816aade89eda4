// The command definition of `ferlo`: the top-level command and its 15 subcommands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/version.hpp"
#include "main/argparse.hpp"

namespace ferlo::cli {

inline constexpr std::string_view kVersion = kVersionText;

// The whole definition, built fresh on every call.
CommandDef build_cli_command();
// Attaches the 15 subcommands to the top-level command in dispatch order.
void define_subcommands(CommandDef& root);

// One child command per subcommand.
CommandDef define_height();
CommandDef define_reproject();
CommandDef define_thin();
CommandDef define_classify();
CommandDef define_index();
CommandDef define_apply_edits();
CommandDef define_assess();
CommandDef define_merge();
CommandDef define_colorize();
CommandDef define_ortho();
CommandDef define_ldp();
CommandDef define_geoid();
CommandDef define_info();
CommandDef define_crs();
CommandDef define_zones();

// Defaults given as typed values are rendered once per process under `key` and read back
// by the option's value reader like a typed value.
const std::string& default_f64(std::string_view key, double value);
const std::string& default_uint(std::string_view key, uint64_t value);
const std::string& default_word(std::string_view key, const std::string& name);

}  // namespace ferlo::cli
