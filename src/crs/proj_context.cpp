/*
 * Turns coordinate system definitions into PROJ objects, answers questions about their axes,
 * units, kind and WKT, and moves points between systems. Each entry point takes the calling
 * thread's context, builds the objects it needs on it, and copies names and numbers out before
 * those objects are freed. Failures come back either as PROJ's own message, read from that
 * context, or as an empty optional where the caller needs no reason. ProjTransform holds one ready
 * transformation for repeated use, and ThreadTransforms makes a separate one for each thread that
 * asks, since a transformation works on the context it was created with.
 */
#include "crs/proj_context.hpp"

#include <proj.h>
#include <proj_experimental.h>
#include <tbb/enumerable_thread_specific.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace ferlo {
namespace {

// This thread's PROJ context. Log messages are kept, not printed: the last error is
// what our texts quote.
class ThreadContext {
 public:
  ThreadContext() : ctx_(proj_context_create()) {
    proj_log_level(ctx_, PJ_LOG_ERROR);
    // PROJ keeps this object's address and hands it back to log(), so the object must stay where
    // it is for as long as the context lives; copying is ruled out below for that reason, and
    // because two owners would destroy ctx_ twice.
    proj_log_func(ctx_, this, &ThreadContext::log);
  }
  ~ThreadContext() { proj_context_destroy(ctx_); }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  // Clearing the message here ties error_text() to the work that follows. Call it once at the
  // start of an operation and keep the pointer: a second call before error_text() would wipe the
  // message about to be quoted.
  PJ_CONTEXT* get() {
    last_message_.clear();
    return ctx_;
  }

  // PROJ's message for the last failure on this context.
  std::string error_text() const {
    // The logged message comes first because it usually names the offending parameter or file,
    // while the error number gives only a general text. With neither, the fixed text keeps an
    // error from being empty.
    if (!last_message_.empty()) return last_message_;
    const int err = proj_context_errno(ctx_);
    const char* text = err != 0 ? proj_context_errno_string(ctx_, err) : nullptr;
    return text != nullptr ? std::string(text) : std::string("unknown PROJ error");
  }

 private:
  static void log(void* self, int level, const char* message) {
    // A later error replaces an earlier one, so error_text() quotes the last one logged. The text
    // is copied because PROJ's pointer need not outlive this callback.
    if (level != PJ_LOG_ERROR || message == nullptr) return;
    static_cast<ThreadContext*>(self)->last_message_ = message;
  }

  PJ_CONTEXT* ctx_;
  std::string last_message_;
};

// A PROJ context must not be used by two threads at once. Each thread gets its own on first use,
// and it is destroyed when the thread ends.
ThreadContext& context() {
  thread_local ThreadContext ctx;
  return ctx;
}

// PROJ builds a coordinate system, not an operation, from a PROJ string marked so.
std::string as_crs(std::string_view proj) { return std::string(proj) + " +type=crs"; }

// A PROJ string is marked as a system; a WKT text or an authority code is given as it is.
std::string crs_text(std::string_view definition) {
  // " +proj=utm +zone=33 " becomes "+proj=utm +zone=33 +type=crs", while "EPSG:4326" passes
  // unchanged. Without trimming, a leading blank would hide the plus sign and the string would be
  // read as an operation. The empty test must come before front().
  const std::string_view t = trim_unicode_white(definition);
  return !t.empty() && t.front() == '+' ? as_crs(t) : std::string(t);
}

// Owns one PJ.
struct PjHandle {
  // May be null: callers wrap the result of a PROJ call at once and test pj afterwards, so an
  // early return frees whatever was made before it. Two handles can exchange their objects by
  // swapping pj, and each still frees exactly one.
  PJ* pj = nullptr;
  explicit PjHandle(PJ* p) : pj(p) {}
  PjHandle(const PjHandle&) = delete;
  PjHandle& operator=(const PjHandle&) = delete;
  ~PjHandle() {
    if (pj != nullptr) proj_destroy(pj);
  }
};

// A system's horizontal part, without a datum shift around it.
PJ* horizontal_part(PJ_CONTEXT* ctx, PJ* crs) {
  // A system that is not compound is cloned, so the caller owns the result in both cases and can
  // free it independently of crs. The result may be null.
  PJ* h = proj_get_type(crs) == PJ_TYPE_COMPOUND_CRS ? proj_crs_get_sub_crs(ctx, crs, 0)
                                                     : proj_clone(ctx, crs);
  // This test comes after the compound one because the horizontal part of a compound system can
  // itself carry a shift. The base is fetched before h is destroyed.
  if (h != nullptr && proj_get_type(h) == PJ_TYPE_BOUND_CRS) {
    PJ* base = proj_get_source_crs(ctx, h);
    proj_destroy(h);
    h = base;
  }
  return h;
}

// The ellipsoid's semi-major and semi-minor axes, and longitude and latitude of each place on
// it, of one system; PROJ's text when it cannot tell.
struct SystemView {
  // The axes are in metres; lonlat is in degrees, in the order of the places given.
  double a = 0, b = 0;
  std::vector<std::pair<double, double>> lonlat;
};

Result<SystemView> view_of(std::string_view definition,
                           const std::vector<std::pair<double, double>>& places) {
  ThreadContext& tc = context();
  PJ_CONTEXT* ctx = tc.get();
  const PjHandle crs(proj_create(ctx, crs_text(definition).c_str()));
  if (crs.pj == nullptr || proj_is_crs(crs.pj) == 0) return make_error(tc.error_text());
  const PjHandle h(horizontal_part(ctx, crs.pj));
  if (h.pj == nullptr) return make_error(tc.error_text());
  // The ellipsoid and the geographic system are both taken from the horizontal part, so a height
  // system or a datum shift in the definition has no influence on the comparison.
  const PjHandle ellipsoid(proj_get_ellipsoid(ctx, h.pj));
  const PjHandle geodetic(proj_crs_get_geodetic_crs(ctx, h.pj));
  if (ellipsoid.pj == nullptr || geodetic.pj == nullptr) return make_error(tc.error_text());
  SystemView v;
  if (proj_ellipsoid_get_parameters(ctx, ellipsoid.pj, &v.a, &v.b, nullptr, nullptr) == 0) {
    return make_error(tc.error_text());
  }
  // From the system to its own geographic system: the projection undone, no datum shift.
  const PjHandle raw(proj_create_crs_to_crs_from_pj(ctx, h.pj, geodetic.pj, nullptr, nullptr));
  if (raw.pj == nullptr) return make_error(tc.error_text());
  // Puts easting or longitude first on both sides, so x, y and lam, phi mean the same for systems
  // that declare their axes in another order.
  const PjHandle op(proj_normalize_for_visualization(ctx, raw.pj));
  if (op.pj == nullptr) return make_error(tc.error_text());
  for (const auto& [x, y] : places) {
    // A place PROJ cannot convert is stored as it comes back, not finite, and is no error here;
    // same_horizontal_system() weighs it.
    const PJ_COORD r = proj_trans(op.pj, PJ_FWD, proj_coord(x, y, 0, 0));
    v.lonlat.emplace_back(r.lpzt.lam, r.lpzt.phi);
  }
  return v;
}

// One axis's unit as the coordinate system states it: its name, size and code, if any.
struct RawAxisUnit {
  std::string name;
  // Size in SI units: metres for a length, radians for an angle.
  double factor = 0;
  std::string authority;
  std::string code;
};

std::optional<RawAxisUnit> raw_axis_unit(PJ_CONTEXT* ctx, PJ* crs, int axis) {
  const PjHandle cs(proj_crs_get_coordinate_system(ctx, crs));
  // An axis past the end gives no unit. on_height_axis() relies on this: asking a projected system
  // with two axes for axis 2 ends here.
  if (cs.pj == nullptr || axis >= proj_cs_get_axis_count(ctx, cs.pj)) return std::nullopt;
  const char* name = nullptr;
  const char* authority = nullptr;
  const char* code = nullptr;
  RawAxisUnit unit;
  if (proj_cs_get_axis_info(ctx, cs.pj, axis, nullptr, nullptr, nullptr, &unit.factor, &name,
                            &authority, &code) == 0) {
    return std::nullopt;
  }
  // PROJ's strings belong to cs, which is freed on return, so they are copied; a null one becomes
  // empty.
  unit.name = name != nullptr ? name : "";
  unit.authority = authority != nullptr ? authority : "";
  unit.code = code != nullptr ? code : "";
  return unit;
}

// The unit of one axis of a system's coordinate system, when it is a length.
std::optional<LengthUnit> axis_unit(PJ_CONTEXT* ctx, PJ* crs, int axis) {
  const std::optional<RawAxisUnit> raw = raw_axis_unit(ctx, crs, axis);
  if (!raw) return std::nullopt;
  const double metres = raw->factor;
  if (!(std::isfinite(metres) && metres > 0)) return std::nullopt;
  LengthUnit unit{raw->name, metres, 0};
  // An EPSG code the system states is taken when it lies in 1 .. 32766; text that is not a number
  // reads as 0 and is dropped. Otherwise the size decides, so a foot of 0.3048 m with no code gets
  // 9002. An epsg of 0 means that no code is known.
  if (raw->authority == "EPSG" && !raw->code.empty()) {
    const int n = std::atoi(raw->code.c_str());
    if (n > 0 && n < 32767) unit.epsg = static_cast<uint16_t>(n);
  }
  if (unit.epsg == 0) unit.epsg = length_unit_code_of_size(metres);
  return unit;
}

// The system PROJ builds from a definition, without a datum shift around it.
PJ* built_system(PJ_CONTEXT* ctx, std::string_view definition) {
  // Unlike horizontal_part(), this keeps a compound system whole, so its height part can still be
  // reached; only a shift around the entire system is removed. The caller owns the result, which
  // is null on failure.
  PJ* crs = proj_create(ctx, crs_text(definition).c_str());
  if (crs == nullptr) return nullptr;
  if (proj_is_crs(crs) == 0) {
    proj_destroy(crs);
    return nullptr;
  }
  if (proj_get_type(crs) == PJ_TYPE_BOUND_CRS) {
    PJ* base = proj_get_source_crs(ctx, crs);
    proj_destroy(crs);
    crs = base;
  }
  return crs;
}

// `read` (a system, an axis) of a system's own height axis: its vertical part's when it is
// compound, else its third axis's when it is projected or geographic.
template <typename Read>
auto on_height_axis(PJ_CONTEXT* ctx, PJ* crs, Read read) -> decltype(read(crs, 0)) {
  // `read` must return an optional, since systems without a height axis give nullopt. A geographic
  // system with two axes falls through to the compound test and ends there.
  const PJ_TYPE type = proj_get_type(crs);
  if (type == PJ_TYPE_PROJECTED_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS) return read(crs, 2);
  if (type == PJ_TYPE_VERTICAL_CRS) return read(crs, 0);
  if (type != PJ_TYPE_COMPOUND_CRS) return std::nullopt;
  PjHandle vertical(proj_crs_get_sub_crs(ctx, crs, 1));
  if (vertical.pj == nullptr) return std::nullopt;
  if (proj_get_type(vertical.pj) == PJ_TYPE_BOUND_CRS) {
    PjHandle base(proj_get_source_crs(ctx, vertical.pj));
    // After the swap `vertical` owns the unshifted system and `base` frees the shifted one at the
    // end of the block. The base may have been null, hence the second null test.
    std::swap(vertical.pj, base.pj);
  }
  if (vertical.pj == nullptr) return std::nullopt;
  return read(vertical.pj, 0);
}

std::optional<LengthUnit> height_axis_unit(PJ_CONTEXT* ctx, PJ* crs) {
  return on_height_axis(ctx, crs, [ctx](PJ* c, int axis) { return axis_unit(ctx, c, axis); });
}

// Only A to Z change, whatever the locale; bytes of other UTF-8 characters stay as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

// The kind PROJ's database gives the units of that name (any letter case); a name that is a
// unit of length there is "linear" whatever else it names. None for a name it does not hold.
std::optional<std::string> unit_category_of_name(PJ_CONTEXT* ctx, std::string_view name) {
  int count = 0;
  // Asks for the units of all authorities and all categories, leaving out deprecated ones. The
  // list is ours and must be freed on each path once it is not null.
  PROJ_UNIT_INFO** list = proj_get_units_from_database(ctx, nullptr, nullptr, 0, &count);
  if (list == nullptr) return std::nullopt;
  const std::string wanted = lower_ascii(name);
  std::optional<std::string> found;
  for (int i = 0; i < count; ++i) {
    const PROJ_UNIT_INFO* u = list[i];
    if (u->name == nullptr || u->category == nullptr || lower_ascii(u->name) != wanted) continue;
    // The first match is kept until a linear one replaces it, and nothing replaces a linear one:
    // matches of "scale", "linear", "angular" in that order give "linear". The category is copied,
    // so it outlives the list.
    if (!found || std::string_view(u->category) == "linear") found = u->category;
  }
  proj_unit_list_destroy(list);
  return found;
}

// The unit of one axis as PROJ reads it, with the kind the database gives its code or name.
std::optional<AxisUnitAsRead> axis_unit_as_read(PJ_CONTEXT* ctx, PJ* crs, int axis) {
  const std::optional<RawAxisUnit> raw = raw_axis_unit(ctx, crs, axis);
  if (!raw) return std::nullopt;
  AxisUnitAsRead unit;
  unit.factor = raw->factor;
  unit.name = raw->name;
  const char* category = nullptr;
  // The code decides when the database knows it, as names can be shared between units; the name is
  // only the fallback. With neither known, category stays empty.
  if (!raw->authority.empty() && !raw->code.empty() &&
      proj_uom_get_info_from_database(ctx, raw->authority.c_str(), raw->code.c_str(), nullptr,
                                      nullptr, &category) != 0 &&
      category != nullptr) {
    unit.category = category;
  } else if (auto by_name = unit_category_of_name(ctx, unit.name)) {
    unit.category = *by_name;
  }
  return unit;
}

// Whether a system has a third axis of ellipsoidal heights beside its horizontal ones.
bool has_ellipsoidal_height_axis(PJ_CONTEXT* ctx, PJ* crs) {
  // A compound system answers false, even when one of its parts has three axes; wkt_in_2d_form()
  // therefore passes the horizontal part.
  const PJ_TYPE type = proj_get_type(crs);
  if (type == PJ_TYPE_GEOGRAPHIC_3D_CRS) return true;
  if (type != PJ_TYPE_PROJECTED_CRS) return false;
  const PjHandle cs(proj_crs_get_coordinate_system(ctx, crs));
  return cs.pj != nullptr && proj_cs_get_axis_count(ctx, cs.pj) == 3;
}

// One-line WKT of an object as PROJ writes it; none when it cannot in that form.
std::optional<std::string> one_line_wkt(PJ_CONTEXT* ctx, PJ* obj, bool wkt2) {
  const char* const options[] = {"MULTILINE=NO", nullptr};
  const char* wkt = proj_as_wkt(ctx, obj, wkt2 ? PJ_WKT2_2019 : PJ_WKT1_GDAL, options);
  // WKT 1 cannot express each system that WKT 2 can, so null is an ordinary outcome. The text
  // belongs to obj and is copied before the caller frees it.
  if (wkt == nullptr) return std::nullopt;
  return std::string(wkt);
}

}  // namespace

uint16_t length_unit_code_of_size(double metres) {
  // Written with 15 significant digits the US survey foot (1200/3937 m) is 3e-16 off; the
  // nearest other feet (Clarke's, the Indian) differ by more than 1e-6.
  const auto near = [metres](double size) { return std::fabs(metres - size) <= 1e-12 * size; };
  if (near(1.0)) return 9001;
  if (near(0.3048)) return 9002;
  if (near(1200.0 / 3937.0)) return 9003;
  return 0;
}

// Feeds the same x, y to both systems and compares where they land, each on its own ellipsoid.
// Datums are not compared, so two systems that differ only in datum count as the same. With no
// places, the ellipsoid alone decides.
Result<bool> same_horizontal_system(std::string_view a, std::string_view b,
                                    const std::vector<std::pair<double, double>>& places) {
  FERLO_ASSIGN(const SystemView va, view_of(a, places));
  FERLO_ASSIGN(const SystemView vb, view_of(b, places));
  // A millimetre on the axes, about a centimetre on the ground in degrees.
  constexpr double kAxis = 0.001, kDegrees = 1e-7;
  // Written as a negated "within tolerance" so that NaN counts as different; the test of the
  // degrees below does the same.
  if (!(std::fabs(va.a - vb.a) <= kAxis && std::fabs(va.b - vb.b) <= kAxis)) return false;
  for (size_t i = 0; i < places.size(); ++i) {
    const auto [lon_a, lat_a] = va.lonlat[i];
    const auto [lon_b, lat_b] = vb.lonlat[i];
    // A place one system cannot take anywhere is the same only if the other cannot either.
    const bool fa = std::isfinite(lon_a) && std::isfinite(lat_a) && lon_a != HUGE_VAL;
    const bool fb = std::isfinite(lon_b) && std::isfinite(lat_b) && lon_b != HUGE_VAL;
    if (fa != fb) return false;
    if (!fa) continue;
    // Takes out whole turns: 179.99999999 and -179.99999999 differ by 359.99999998, which becomes
    // -0.00000002 and is within the tolerance.
    const double dlon = std::remainder(lon_a - lon_b, 360.0);
    if (!(std::fabs(dlon) <= kDegrees && std::fabs(lat_a - lat_b) <= kDegrees)) return false;
  }
  return true;
}

// Here, unlike in view_of(), a datum shift such as +towgs84 is left on the system, because it is
// part of the way to WGS 84.
Result<std::vector<std::pair<double, double>>> places_on_wgs84(
    std::string_view definition, const std::vector<std::pair<double, double>>& places) {
  ThreadContext& tc = context();
  PJ_CONTEXT* ctx = tc.get();
  PjHandle crs(proj_create(ctx, crs_text(definition).c_str()));
  if (crs.pj == nullptr || proj_is_crs(crs.pj) == 0) return make_error(tc.error_text());
  if (proj_get_type(crs.pj) == PJ_TYPE_COMPOUND_CRS) {
    PjHandle h(proj_crs_get_sub_crs(ctx, crs.pj, 0));
    if (h.pj == nullptr) return make_error(tc.error_text());
    // `crs` now owns the horizontal part, and `h` frees the compound system at the end of the
    // block. The heights play no part in what follows.
    std::swap(crs.pj, h.pj);
  }
  const PjHandle wgs84(proj_create(ctx, "EPSG:4326"));
  if (wgs84.pj == nullptr) return make_error(tc.error_text());
  const PjHandle raw(proj_create_crs_to_crs_from_pj(ctx, crs.pj, wgs84.pj, nullptr, nullptr));
  if (raw.pj == nullptr) return make_error(tc.error_text());
  // EPSG:4326 declares latitude first; this makes the results longitude first.
  const PjHandle op(proj_normalize_for_visualization(ctx, raw.pj));
  if (op.pj == nullptr) return make_error(tc.error_text());
  std::vector<std::pair<double, double>> out;
  out.reserve(places.size());
  for (const auto& [x, y] : places) {
    const PJ_COORD r = proj_trans(op.pj, PJ_FWD, proj_coord(x, y, 0, 0));
    const bool ok = std::isfinite(r.lpzt.lam) && std::isfinite(r.lpzt.phi);  // HUGE_VAL too
    // A failed place keeps its position as a pair of infinities, so out[i] still answers
    // places[i].
    out.emplace_back(ok ? r.lpzt.lam : INFINITY, ok ? r.lpzt.phi : INFINITY);
  }
  return out;
}

// None when the system has no height axis of its own; crs_height_unit() is the one that falls back
// on the map unit.
std::optional<LengthUnit> declared_height_unit(std::string_view definition) {
  PJ_CONTEXT* ctx = context().get();
  const PjHandle crs(built_system(ctx, definition));
  if (crs.pj == nullptr) return std::nullopt;
  return height_axis_unit(ctx, crs.pj);
}

std::optional<AxisUnitAsRead> declared_height_unit_as_read(std::string_view definition) {
  PJ_CONTEXT* ctx = context().get();
  const PjHandle crs(built_system(ctx, definition));
  if (crs.pj == nullptr) return std::nullopt;
  return on_height_axis(ctx, crs.pj,
                        [ctx](PJ* c, int axis) { return axis_unit_as_read(ctx, c, axis); });
}

// Reports a unit of whatever kind; length_unit_of_epsg_code() is the filter for lengths. None when
// the database does not hold the code.
std::optional<AxisUnitAsRead> unit_of_epsg_code(uint16_t code) {
  const std::string text = std::to_string(code);
  const char* name = nullptr;
  const char* category = nullptr;
  AxisUnitAsRead unit;
  if (proj_uom_get_info_from_database(context().get(), "EPSG", text.c_str(), &name, &unit.factor,
                                      &category) == 0) {
    return std::nullopt;
  }
  unit.name = name != nullptr ? name : "";
  unit.category = category != nullptr ? category : "";
  return unit;
}

std::optional<LengthUnit> length_unit_of_epsg_code(uint16_t code) {
  const std::optional<AxisUnitAsRead> unit = unit_of_epsg_code(code);
  // The category test has to come before the factor is used as metres: the degree, 9102, has a
  // finite positive factor too, but in radians.
  if (!unit || unit->category != "linear") return std::nullopt;
  if (!(std::isfinite(unit->factor) && unit->factor > 0)) return std::nullopt;
  return LengthUnit{unit->name, unit->factor, code};
}

std::optional<std::string> vertical_crs_wkt_of_epsg_code(uint16_t code, bool wkt2,
                                                         const std::optional<LengthUnit>& unit) {
  PJ_CONTEXT* ctx = context().get();
  const std::string text = std::to_string(code);
  const PjHandle crs(
      proj_create_from_database(ctx, "EPSG", text.c_str(), PJ_CATEGORY_CRS, false, nullptr));
  // A code can exist and name another kind of system: 4326 is geographic and gives none here.
  if (crs.pj == nullptr || proj_get_type(crs.pj) != PJ_TYPE_VERTICAL_CRS) return std::nullopt;
  const std::optional<LengthUnit> own = axis_unit(ctx, crs.pj, 0);
  // The system is rewritten only for a real difference in size: feet asked of a metre system
  // differ by 0.6952, far above 1e-12. If no unit is asked for, or the system's own is unknown,
  // its WKT is given as it stands.
  if (unit && own && std::fabs(unit->metres - own->metres) > 1e-12 * own->metres) {
    const std::string unit_code = std::to_string(unit->epsg);
    // A unit without a code is passed with null authority and code, so only its name and size
    // describe it. unit_code is a named variable because its characters must last through the
    // call.
    const PjHandle altered(proj_crs_alter_cs_linear_unit(
        ctx, crs.pj, unit->name.c_str(), unit->metres, unit->epsg != 0 ? "EPSG" : nullptr,
        unit->epsg != 0 ? unit_code.c_str() : nullptr));
    if (altered.pj == nullptr) return std::nullopt;
    return one_line_wkt(ctx, altered.pj, wkt2);
  }
  return one_line_wkt(ctx, crs.pj, wkt2);
}

Status proj_reads_crs(std::string_view definition) {
  ThreadContext& tc = context();
  PJ_CONTEXT* ctx = tc.get();
  // Takes WKT and authority codes as well as PROJ strings, through crs_text(); proj_accepts_crs()
  // marks whatever it gets as a PROJ string.
  const PjHandle crs(proj_create(ctx, crs_text(definition).c_str()));
  if (crs.pj == nullptr) return make_error(tc.error_text());
  // PROJ has parsed the text without failing, for example as an operation or an ellipsoid, so
  // there is no PROJ message to quote.
  if (proj_is_crs(crs.pj) == 0) return make_error("the text does not describe a coordinate system");
  return ok_status();
}

// The system is written as it was built, with a datum shift left in place; built_system() would
// have dropped it.
std::optional<std::string> proj_crs_wkt(std::string_view definition, bool wkt2) {
  PJ_CONTEXT* ctx = context().get();
  const PjHandle crs(proj_create(ctx, crs_text(definition).c_str()));
  if (crs.pj == nullptr || proj_is_crs(crs.pj) == 0) return std::nullopt;
  return one_line_wkt(ctx, crs.pj, wkt2);
}

std::optional<std::string> wkt_in_2d_form(std::string_view definition, bool wkt2) {
  PJ_CONTEXT* ctx = context().get();
  const PjHandle crs(proj_create(ctx, crs_text(definition).c_str()));
  if (crs.pj == nullptr || proj_is_crs(crs.pj) == 0) return std::nullopt;
  // A shifted system (+towgs84) is judged by the system it shifts, and demoted whole.
  const PjHandle base(horizontal_part(ctx, crs.pj));
  // None also for a system that is already flat, so a result means that a height axis was taken
  // away.
  if (base.pj == nullptr || !has_ellipsoidal_height_axis(ctx, base.pj)) return std::nullopt;
  // The null name keeps the system's own name.
  const PjHandle flat(proj_crs_demote_to_2D(ctx, nullptr, crs.pj));
  if (flat.pj == nullptr) return std::nullopt;
  return one_line_wkt(ctx, flat.pj, wkt2);
}

std::optional<std::string> ellipsoidal_height_axis_system(std::string_view definition) {
  PJ_CONTEXT* ctx = context().get();
  const PjHandle crs(built_system(ctx, definition));
  if (crs.pj == nullptr || !has_ellipsoidal_height_axis(ctx, crs.pj)) return std::nullopt;
  const PjHandle geodetic(proj_crs_get_geodetic_crs(ctx, crs.pj));
  const char* name = geodetic.pj != nullptr ? proj_get_name(geodetic.pj) : nullptr;
  // An empty optional already means "no height axis", so a system that has one but no usable name
  // must still return a text.
  if (name == nullptr || *name == '\0') return std::string("unknown");
  return std::string(name);
}

std::optional<LengthUnit> crs_height_unit(std::string_view definition) {
  PJ_CONTEXT* ctx = context().get();
  const PjHandle crs(built_system(ctx, definition));
  if (crs.pj == nullptr) return std::nullopt;
  // The height axis's own unit wins: metre heights on a map in feet give the metre. Only a
  // projected system without one borrows the map unit; a compound system whose height unit cannot
  // be read gives none.
  if (auto unit = height_axis_unit(ctx, crs.pj)) return unit;
  if (proj_get_type(crs.pj) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  // Map axes are lengths; longitude and latitude say nothing of one.
  return axis_unit(ctx, crs.pj, 0);
}

std::optional<std::string> crs_horizontal_unit_name(std::string_view definition) {
  PJ_CONTEXT* ctx = context().get();
  const PjHandle crs(built_system(ctx, definition));
  if (crs.pj == nullptr) return std::nullopt;
  const PjHandle horizontal(horizontal_part(ctx, crs.pj));
  if (horizontal.pj == nullptr) return std::nullopt;
  const PjHandle cs(proj_crs_get_coordinate_system(ctx, horizontal.pj));
  if (cs.pj == nullptr || proj_cs_get_axis_count(ctx, cs.pj) < 1) return std::nullopt;
  const char* name = nullptr;
  double factor = 0;
  if (proj_cs_get_axis_info(ctx, cs.pj, 0, nullptr, nullptr, nullptr, &factor, &name, nullptr,
                            nullptr) == 0 ||
      name == nullptr) {
    return std::nullopt;
  }
  // Map axes of one metre, whatever a writer called the unit ("Meter", "metre").
  if (proj_cs_get_type(ctx, cs.pj) == PJ_CS_TYPE_CARTESIAN && factor == 1) return std::nullopt;
  return std::string(name);
}

std::optional<LengthUnit> crs_horizontal_length_unit(std::string_view definition) {
  PJ_CONTEXT* ctx = context().get();
  const PjHandle crs(built_system(ctx, definition));
  if (crs.pj == nullptr) return std::nullopt;
  const PjHandle horizontal(horizontal_part(ctx, crs.pj));
  // Geographic systems stop here, as their axes are angles and axis_unit() would not notice.
  if (horizontal.pj == nullptr || proj_get_type(horizontal.pj) != PJ_TYPE_PROJECTED_CRS) {
    return std::nullopt;
  }
  return axis_unit(ctx, horizontal.pj, 0);
}

Status proj_accepts_crs(std::string_view proj) {
  ThreadContext& tc = context();
  PJ_CONTEXT* ctx = tc.get();
  // The mark is added without looking at the text, so the argument must be a PROJ string.
  PJ* crs = proj_create(ctx, as_crs(proj).c_str());
  if (crs == nullptr) return make_error(tc.error_text());
  const bool is_crs = proj_is_crs(crs) != 0;
  proj_destroy(crs);
  if (!is_crs) return make_error("the text does not describe a coordinate system");
  return ok_status();
}

Result<CrsKind> proj_crs_kind(std::string_view proj) {
  ThreadContext& tc = context();
  PJ_CONTEXT* ctx = tc.get();
  PJ* crs = proj_create(ctx, as_crs(proj).c_str());
  if (crs == nullptr) return make_error(tc.error_text());
  PJ_TYPE type = proj_get_type(crs);
  if (type == PJ_TYPE_BOUND_CRS) {
    // "+towgs84": the system is the one the shift starts from.
    PJ* base = proj_get_source_crs(ctx, crs);
    // The type is read while the base still exists. A missing base becomes UNKNOWN and ends as
    // Other.
    type = base != nullptr ? proj_get_type(base) : PJ_TYPE_UNKNOWN;
    if (base != nullptr) proj_destroy(base);
  }
  proj_destroy(crs);
  switch (type) {
    case PJ_TYPE_PROJECTED_CRS:
      return CrsKind::Projected;
    case PJ_TYPE_GEOGRAPHIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
      return CrsKind::Geographic;
    case PJ_TYPE_GEOCENTRIC_CRS:
      return CrsKind::Geocentric;
    // Compound and vertical systems land here, and so does an object that is no coordinate system:
    // that is a kind, not an error.
    default:
      return CrsKind::Other;
  }
}

// Both arguments must be PROJ strings, as as_crs() marks them without a check. The result works on
// the calling thread's context, so it must not be used while that thread uses PROJ.
Result<ProjTransform> ProjTransform::create(std::string_view from, std::string_view to) {
  ThreadContext& tc = context();
  PJ_CONTEXT* ctx = tc.get();
  PJ* raw = proj_create_crs_to_crs(ctx, as_crs(from).c_str(), as_crs(to).c_str(), nullptr);
  if (raw == nullptr) return make_error(tc.error_text());
  // Longitude first, whatever axis order the systems declare.
  PJ* norm = proj_normalize_for_visualization(ctx, raw);
  // The normalised object is a new one, so the first is freed whether or not normalising worked.
  proj_destroy(raw);
  if (norm == nullptr) return make_error(tc.error_text());
  return ProjTransform(norm);
}

// The source is left null, so its destructor frees nothing and the PJ keeps one owner.
ProjTransform::ProjTransform(ProjTransform&& o) noexcept : pj_(std::exchange(o.pj_, nullptr)) {}

ProjTransform& ProjTransform::operator=(ProjTransform&& o) noexcept {
  if (this != &o) {
    // The self-assignment test guards this: destroying pj_ first would otherwise leave o.pj_
    // dangling.
    if (pj_ != nullptr) proj_destroy(static_cast<PJ*>(pj_));
    pj_ = std::exchange(o.pj_, nullptr);
  }
  return *this;
}

ProjTransform::~ProjTransform() {
  if (pj_ != nullptr) proj_destroy(static_cast<PJ*>(pj_));
}

bool ProjTransform::transform(double& x, double& y, double& z) const {
  PJ_COORD c = proj_coord(x, y, z, 0);
  const PJ_COORD r = proj_trans(static_cast<PJ*>(pj_), PJ_FWD, c);
  // On failure x, y and z keep their input values. A height that is not finite does not fail here,
  // unlike in transform_point().
  if (!std::isfinite(r.xyz.x) || !std::isfinite(r.xyz.y) || r.xyz.x == HUGE_VAL) return false;
  x = r.xyz.x;
  y = r.xyz.y;
  z = r.xyz.z;
  return true;
}

Status ProjTransform::transform_point(double& x, double& y, double& z) const {
  PJ* pj = static_cast<PJ*>(pj_);
  // A PJ remembers its last error, so without the reset a failure of an earlier point could be
  // reported for this one.
  proj_errno_reset(pj);
  const PJ_COORD r = proj_trans(pj, PJ_FWD, proj_coord(x, y, z, 0));
  if (std::isfinite(r.xyz.x) && std::isfinite(r.xyz.y) && std::isfinite(r.xyz.z)) {
    x = r.xyz.x;
    y = r.xyz.y;
    z = r.xyz.z;
    return ok_status();
  }
  // The number is read before context().get(), and its text is looked up by number, so clearing
  // the logged message does no harm. A result can be unusable with no error set, which the last
  // return covers.
  const int err = proj_errno(pj);
  const char* text = err != 0 ? proj_context_errno_string(context().get(), err) : nullptr;
  if (text != nullptr) return make_error(text);
  return make_error("the result is not a finite number");
}

// Converts in place: x and y are separate arrays of n values, each stepped by one double. The null
// z and t with a count of 0 stand for no heights and no times.
void ProjTransform::transform_xy(double* x, double* y, size_t n) const {
  proj_trans_generic(static_cast<PJ*>(pj_), PJ_FWD, x, sizeof(double), n, y, sizeof(double), n,
                     nullptr, 0, 0, nullptr, 0, 0);
  for (size_t i = 0; i < n; ++i) {
    // Both coordinates are overwritten even if only one failed, so a caller can tell a lost point
    // by looking at x alone.
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) x[i] = y[i] = HUGE_VAL;
  }
}

// Leaves PROJ's values untouched, so a failed point may have one coordinate that is finite; the
// caller must test both.
void ProjTransform::transform_xy_as_computed(double* x, double* y, size_t n) const {
  proj_trans_generic(static_cast<PJ*>(pj_), PJ_FWD, x, sizeof(double), n, y, sizeof(double), n,
                     nullptr, 0, 0, nullptr, 0, 0);
}

// Runs the same transformation backwards, from `to` to `from`, and marks failed points as
// transform_xy() does.
void ProjTransform::transform_xy_back(double* x, double* y, size_t n) const {
  proj_trans_generic(static_cast<PJ*>(pj_), PJ_INV, x, sizeof(double), n, y, sizeof(double), n,
                     nullptr, 0, 0, nullptr, 0, 0);
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) x[i] = y[i] = HUGE_VAL;
  }
}

struct ThreadTransforms::Slots {
  std::string from, to;
  // Each thread's slot starts empty and is filled by its first successful local().
  tbb::enumerable_thread_specific<std::optional<ProjTransform>> per_thread;
  // Guards `error` only. `from` and `to` are written in the constructor and then just read, and a
  // slot is touched by its own thread.
  mutable std::mutex error_lock;
  std::string error;
};

ThreadTransforms::ThreadTransforms(std::string from, std::string to, ProjTransform first)
    : slots_(std::make_unique<Slots>()) {
  slots_->from = std::move(from);
  slots_->to = std::move(to);
  // Goes into the constructing thread's slot, so that thread never builds a second one. `first`
  // must therefore have been created on this same thread, or it would work on another thread's
  // context.
  slots_->per_thread.local().emplace(std::move(first));
}

// Defined here because the unique_ptr can delete Slots only where its full definition is visible.
ThreadTransforms::~ThreadTransforms() = default;

// The pointer is for the calling thread alone and lasts as long as this object. Null means that
// the transformation could not be made; the reason is then in error().
const ProjTransform* ThreadTransforms::local() {
  std::optional<ProjTransform>& slot = slots_->per_thread.local();
  if (!slot) {
    auto made = ProjTransform::create(slots_->from, slots_->to);
    if (!made) {
      std::lock_guard lock(slots_->error_lock);
      // The first failure is kept, whichever thread had it. The slot stays empty, so the next call
      // from this thread tries again.
      if (slots_->error.empty()) slots_->error = made.error();
      return nullptr;
    }
    slot.emplace(std::move(*made));
  }
  return &*slot;
}

std::string ThreadTransforms::error() const {
  // Other threads may be writing the text, so it is copied under the lock. Empty means no failure
  // so far.
  std::lock_guard lock(slots_->error_lock);
  return slots_->error;
}

}  // namespace ferlo
