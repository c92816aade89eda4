#include "ldpjson/ldpjson.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>

#include "angle/angle.hpp"
#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/version.hpp"

namespace ferlo {

using nlohmann::json;

namespace {

constexpr std::string_view kBackupKind = "quorvant_my_ldp_backup";

// Thrown by the parser's callback to stop a document nested too deeply; caught below.
struct TooDeep {};

std::string kind_name(const json& v) {
  switch (v.type()) {
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "a list";
    case json::value_t::string:
      return "a text";
    case json::value_t::boolean:
      return "true or false";
    case json::value_t::null:
      return "null";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    default:
      return "nothing readable";
  }
}

// The member of an object, or null when it is absent or JSON null (both mean "not given").
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Error wrong_kind(std::string_view key, std::string_view wanted, const json& v) {
  return make_error(format("{} must be {}, not {}", key, wanted, kind_name(v)));
}

// A number member that holds no number: the member and what it holds as the file writes it
// (a long value cut short), so the user can find it in the backup.
Error not_a_number(std::string_view key, const json& v) {
  constexpr size_t kShown = 60;
  std::string shown = v.dump(-1, ' ', false, json::error_handler_t::replace);
  if (shown.size() > kShown) {
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  return make_error(format("{} is not a number: {}", key, shown));
}

// A text member: none when absent; a refusal when it holds another kind of value.
Result<std::optional<std::string>> text_member(const json& def, std::string_view key) {
  const json* v = member(def, key);
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return wrong_kind(key, "a text", *v);
  return std::optional<std::string>(v->get<std::string>());
}

// A number member, given as a JSON number or as a text holding one: none when absent; a
// refusal for a text that is no number, or another kind of value. Never a default in place
// of what the file says: null is refused too, since a JSON writer puts it where a number was
// not finite.
Result<std::optional<double>> number_member(const json& def, std::string_view key) {
  const auto it = def.find(key);
  if (it == def.end()) return std::optional<double>();
  const json* v = &*it;
  if (v->is_number()) return std::optional<double>(v->get<double>());
  if (!v->is_string()) return not_a_number(key, *v);
  const std::string& text = v->get_ref<const std::string&>();
  const std::optional<double> read = read_decimal(trim_unicode_white(text));
  if (!read) return not_a_number(key, *v);
  return std::optional<double>(*read);
}

struct AngleRead {
  double degrees = 0;
  std::string_view key;  // the member it came from
};

Result<AngleRead> angle_member(const json& def, std::string_view dms_key, std::string_view dd_key,
                               std::string_view label) {
  std::optional<Error> dms_error;
  if (const json* dms = member(def, dms_key)) {
    if (!dms->is_string()) return wrong_kind(dms_key, "a text", *dms);
    const std::string& text = dms->get_ref<const std::string&>();
    if (!trim_unicode_white(text).empty()) {
      Result<double> angle = parse_angle(text);
      if (angle) return AngleRead{*angle, dms_key};
      // The decimal member, when there is one, is the file's own value of the same angle.
      dms_error = make_error(text_context(dms_key, angle.error()));
    }
  }
  FERLO_ASSIGN(const std::optional<double> dd, number_member(def, dd_key));
  if (dd) return AngleRead{*dd, dd_key};
  if (dms_error) return *dms_error;
  return make_error(format("{} is missing", label));
}

Result<LdpProjection> projection_member(const json& def) {
  FERLO_ASSIGN(const std::optional<std::string> given, text_member(def, "projection_type"));
  std::string type(trim_unicode_white(given.value_or("TM")));
  for (char& c : type) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (type.empty() || type == "TM" || type == "TMERC") return LdpProjection::TM;
  if (type == "LCC") return LdpProjection::LCC;
  if (type == "OM" || type == "OMERC") return make_error("Oblique Mercator is not supported");
  return make_error(format("unknown projection type {}", type));
}

Result<double> offset_member(const json& def, std::string_view key) {
  FERLO_ASSIGN(const std::optional<double> v, number_member(def, key));
  const double value = v.value_or(0);
  if (Status st = check_false_offset(value); !st) {
    return make_error(text_context(key, st.error()));
  }
  return value;
}

// Everything of one definition after its name, in the order of the checks.
Status read_definition_body(const json& def, LdpDefinition& d) {
  FERLO_ASSIGN(d.projection_type, projection_member(def));
  FERLO_ASSIGN(const AngleRead lat, angle_member(def, "lat_dms", "lat_origin_dd", "latitude"));
  if (Status st = check_latitude(lat.degrees); !st) {
    return make_error(text_context(lat.key, st.error()));
  }
  FERLO_ASSIGN(const AngleRead lon, angle_member(def, "lon_dms", "lon_origin_dd", "longitude"));
  if (Status st = check_longitude(lon.degrees); !st) {
    return make_error(text_context(lon.key, st.error()));
  }
  d.lat_origin_dd = lat.degrees;
  d.lon_origin_dd = lon.degrees;
  FERLO_ASSIGN(const std::optional<double> k0, number_member(def, "k0"));
  d.k0 = k0.value_or(1);
  FERLO_TRY(check_k0(d.k0));
  FERLO_ASSIGN(d.false_easting, offset_member(def, "false_easting"));
  FERLO_ASSIGN(d.false_northing, offset_member(def, "false_northing"));
  FERLO_TRY(check_ldp_cone(d));
  FERLO_ASSIGN(const std::optional<std::string> description, text_member(def, "description"));
  d.description = description.value_or("");
  return ok_status();
}

// Definition n (from 1): its name first, which labels every later error. An element that is
// not an object has no members: it reads as a definition with every member absent.
Result<LdpDefinition> read_definition(const json& def, size_t n) {
  const std::string numbered = format("definition {}", n);
  LdpDefinition d;
  auto name = text_member(def, "name");
  if (!name) return make_error(text_context(numbered, name.error()));
  d.name = std::string(trim_unicode_white(name->value_or("Imported LDP")));
  if (d.name.empty()) d.name = numbered;
  if (Status st = check_ldp_name(d.name); !st) {
    return make_error(text_context(numbered, st.error()));
  }
  if (Status st = read_definition_body(def, d); !st) {
    return make_error(text_context(d.name, st.error()));
  }
  return d;
}

Result<LdpBackup> read_backup_value(const json& top) {
  const json* kind = top.is_object() ? member(top, "kind") : nullptr;
  if (kind == nullptr || !kind->is_string()) {
    return make_error("not an LDP backup file (no \"kind\" field)");
  }
  if (kind->get_ref<const std::string&>() != kBackupKind) {
    return make_error(
        format("not an LDP backup file (kind: {})", kind->get_ref<const std::string&>()));
  }
  const json* list = member(top, "definitions");
  if (list == nullptr || !list->is_array()) {
    return make_error("the file has no \"definitions\" list");
  }
  if (list->empty()) return make_error("the file has no definitions in it");
  LdpBackup out;
  out.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    FERLO_ASSIGN(LdpDefinition d, read_definition((*list)[i], i + 1));
    out.push_back(std::move(d));
  }
  return out;
}

// The parser's message without its "[json.exception.parse_error.101] " tag.
std::string parser_message(const json::exception& e) {
  std::string text = e.what();
  if (const size_t end = text.find("] ");
      text.rfind("[json.", 0) == 0 && end != std::string::npos) {
    text.erase(0, end + 2);
  }
  return text;
}

// The number quoted in "number overflow parsing '1e400'", cut short when it is long.
std::string quoted_number(const std::string& message) {
  const size_t open = message.find('\'');
  const size_t close = message.rfind('\'');
  if (open == std::string::npos || close <= open) return message;
  std::string number = message.substr(open + 1, close - open - 1);
  if (number.size() > 40) number = number.substr(0, 40) + "...";
  return number;
}

// The whole regular file, or a refusal when it is larger than the limit.
Result<std::string> read_limited(std::string_view path) {
  const std::string p(path);
  const auto cannot = [&](int err) {
    return make_error(format("cannot read {}: {}", path, os_error_text(err)));
  };
  const auto too_big = [&]() {
    return make_error(text_context(
        path, format("the file is larger than {} bytes, far more than any LDP backup holds; it "
                     "is not read",
                     kMaxBackupBytes)));
  };
  // Not blocking: a FIFO with no writer must not hold the program; only a regular file is read.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return cannot(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    ::close(fd);
    if (err != 0) return cannot(err);
    return make_error(format("cannot read {}: {}", path, kNotARegularFile));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (static_cast<uint64_t>(st.st_size) > kMaxBackupBytes) {
    ::close(fd);
    return too_big();
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return cannot(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxBackupBytes) {
      ::close(fd);
      return too_big();
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

std::string text_context(std::string_view label, std::string_view error) {
  return format("{}: {}", label, error);
}

Result<double> backup_angle_field(const json& definition, std::string_view dms_key,
                                  std::string_view dd_key, std::string_view label) {
  FERLO_ASSIGN(const AngleRead a, angle_member(definition, dms_key, dd_key, label));
  return a.degrees;
}

Result<std::string> ldp_backup_text(const LdpDefinition& d) {
  // JSON has no NaN or infinity: such a number would be written as null, and read back as
  // nothing.
  FERLO_TRY(check_ldp_numbers(d));
  const json definition = {
      {"description", d.description},
      {"ellipsoid", "WGS84"},
      {"false_easting", d.false_easting},
      {"false_northing", d.false_northing},
      {"k0", d.k0},
      {"lat_dms", format_dms(d.lat_origin_dd)},
      {"lat_origin_dd", d.lat_origin_dd},
      {"lon_dms", format_dms(d.lon_origin_dd)},
      {"lon_origin_dd", d.lon_origin_dd},
      {"name", d.name},
      {"projection_type", std::string(ldp_type_name(d.projection_type))},
  };
  const json top = {
      {"definitions", json::array({definition})},
      {"kind", kBackupKind},
      {"written_by", format("ferlo {}", kVersionText)},
  };
  try {
    // The members of a json object are kept in ascending key order.
    return top.dump(2, ' ', false, json::error_handler_t::strict) + "\n";
  } catch (const json::exception& e) {
    return make_error(parser_message(e));
  }
}

Status write_ldp_backup(std::string_view path, const LdpDefinition& d) {
  const auto cannot = [&](std::string_view why) {
    return make_error(format("cannot write {}: {}", path, why));
  };
  auto text = ldp_backup_text(d);
  if (!text) return cannot(text.error());
  // A backup may hold many definitions: an existing file is never replaced, and a file this
  // call made but could not finish is removed.
  if (path_exists(path)) return make_error(refuse_overwrite_text(path));
  auto file = OutFile::create_new(path);
  if (!file) return cannot(file.error());
  Status st = file->write(text->data(), text->size());
  if (st) st = file->close();
  if (!st) {
    remove_file_quietly(path);
    return cannot(st.error());
  }
  return ok_status();
}

Status replace_ldp_backup(std::string_view path, const LdpDefinition& d) {
  const auto cannot = [&](std::string_view why) {
    return make_error(format("cannot write {}: {}", path, why));
  };
  auto text = ldp_backup_text(d);
  if (!text) return cannot(text.error());
  // A name of its own for each writer, so two writers never fill one file.
  static std::atomic<uint64_t> writes{0};
  const std::string partial = format("{}.writing-{}-{}", path, ::getpid(), writes++);
  auto file = OutFile::create_new(partial);
  if (!file) return cannot(file.error());
  Status st = file->write(text->data(), text->size());
  if (st) st = file->sync();
  if (st) st = file->close();
  if (st) st = rename_file(partial, path);
  if (!st) {
    remove_file_quietly(partial);
    return cannot(st.error());
  }
  sync_folder_of(path);
  return ok_status();
}

Result<LdpBackup> parse_ldp_backup(std::string_view text) {
  // The member being read, so that a number too large to hold can be named.
  std::string last_key;
  try {
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
      // depth counts the levels around this one: the top value is at 0.
      if (depth >= kMaxBackupDepth) throw TooDeep{};
      if (event == json::parse_event_t::key) last_key = parsed.get<std::string>();
      return true;
    };
    const json top = json::parse(text.begin(), text.end(), watch);
    return read_backup_value(top);
  } catch (const TooDeep&) {
    return make_error(
        format("not valid JSON: it nests more than {} levels deep, and an LDP backup is three deep",
               kMaxBackupDepth));
  } catch (const json::out_of_range& e) {
    // The one range error of parsing: a number beyond the largest 64-bit float.
    return make_error(format("{}: the number {} is too large to read", last_key,
                             quoted_number(parser_message(e))));
  } catch (const json::parse_error& e) {
    return make_error(format("not valid JSON: {}", parser_message(e)));
  } catch (const json::exception& e) {
    return make_error(format("not an LDP backup file: {}", parser_message(e)));
  } catch (const std::bad_alloc&) {
    return make_error("not read: the backup needs more memory than the system can give");
  }
}

Result<LdpBackup> read_ldp_backup(std::string_view path) {
  FERLO_ASSIGN(const std::string text, read_limited(path));
  auto read = parse_ldp_backup(text);
  if (!read) return make_error(text_context(path, read.error()));
  return read;
}

}  // namespace ferlo
