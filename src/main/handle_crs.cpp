// The crs and zones subcommands: searches of the built-in catalogue and zone table.
#include <algorithm>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "crs/catalogue.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

Status handle_crs(const Crs& args, Console& console) {
  std::string query;
  for (const std::string& word : args.query) {
    if (!query.empty()) query += ' ';
    query += word;
  }
  const std::vector<const CrsEntry*> matches = search_crs_catalogue(query);
  // The search builds the catalogue, which tells what presets.tsv could not give it (see
  // run_cli), before the answer.
  const size_t total = crs_catalogue().size();
  if (matches.empty()) {
    return make_error(ferlo::format(
        "nothing in the catalogue matches {}.\n             Run `ferlo crs` with no words to see "
        "all {} entries, or pass a PROJ              string directly.",
        query, total));
  }
  std::string out;
  for (const CrsEntry* e : matches) {
    out += e->note.empty() ? ferlo::format("{}  \u2014  {}\n", e->code, e->name)
                           : ferlo::format("{}  \u2014  {}  ({})\n", e->code, e->name, e->note);
    if (args.proj) out += ferlo::format("    {}\n", e->proj);
  }
  out += ferlo::format("\n{} of {} entries\n", matches.size(), total);
  console.out(out);
  return ok_status();
}

namespace {

// Characters, not bytes: a province's name may be more than ASCII.
size_t text_columns(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string padded(std::string_view s, size_t columns) {
  std::string out(s);
  const size_t have = text_columns(s);
  if (have < columns) out.append(columns - have, ' ');
  return out;
}

}  // namespace

Status handle_zones(const Zones& args, Console& console) {
  const std::vector<ProvinceZone>& zones = province_ldp_zones();
  const std::optional<std::string> filter =
      args.filter ? std::optional(unicode_lower(*args.filter)) : std::nullopt;
  std::vector<const ProvinceZone*> listed;
  for (const ProvinceZone& z : zones) {
    if (filter && unicode_lower(z.province).find(*filter) == std::string::npos &&
        unicode_lower(z.zone_code).find(*filter) == std::string::npos) {
      continue;
    }
    listed.push_back(&z);
  }
  if (listed.empty()) {
    return make_error(
        ferlo::format("no province matches {}; run `ferlo zones` with no filter to list all {}.",
                      args.filter.value_or(""), zones.size()));
  }
  // Each column as wide as its longest entry, and never narrower than it always was.
  size_t province_columns = 22, code_columns = 7;
  for (const ProvinceZone* z : listed) {
    province_columns = std::max(province_columns, text_columns(z->province));
    code_columns = std::max(code_columns, text_columns(z->zone_code));
  }
  std::string out;
  for (const ProvinceZone* z : listed) {
    out += ferlo::format("{} {} {}\n", padded(z->province, province_columns),
                         padded(z->zone_code, code_columns), z->projection_type);
    if (args.proj) out += ferlo::format("    {}\n", z->proj);
  }
  out += ferlo::format("\n{} zone(s)\n", listed.size());
  console.out(out);
  return ok_status();
}

}  // namespace ferlo::cli
