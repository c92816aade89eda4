// A value or one error text: how every operation reports failure.
#pragma once

#include <cassert>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ferlo {

// The error side of a Result: one whole-sentence text.
struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T* operator->() { return &checked_value(); }
  const T* operator->() const { return &const_cast<Result*>(this)->checked_value(); }
  T& operator*() & { return checked_value(); }
  const T& operator*() const& { return const_cast<Result*>(this)->checked_value(); }

  const std::string& error() const {
    if (ok()) std::abort();
    return std::get<1>(v_).text;
  }
  Error take_error() && {
    if (ok()) std::abort();
    return std::move(std::get<1>(v_));
  }

 private:
  T& checked_value() {
    // Reading the value of a failed result is a broken invariant.
    if (!ok()) std::abort();
    return std::get<0>(v_);
  }
  std::variant<T, Error> v_;
};

// Result<void>: success or an error text.
struct Ok {};
using Status = Result<Ok>;
inline Status ok_status() { return Ok{}; }

}  // namespace ferlo

// Returns early from the enclosing function with the error of `expr` when it failed.
#define FERLO_TRY(expr)                                                  \
  do {                                                                   \
    auto&& ferlo_try_r_ = (expr);                                        \
    if (!ferlo_try_r_.ok()) return ::ferlo::Error{ferlo_try_r_.error()}; \
  } while (0)

#define FERLO_CONCAT_INNER(a, b) a##b
#define FERLO_CONCAT(a, b) FERLO_CONCAT_INNER(a, b)
// Declares `lhs` from the value of `expr`, or returns its error.
#define FERLO_ASSIGN(lhs, expr) FERLO_ASSIGN_IMPL(FERLO_CONCAT(ferlo_r_, __LINE__), lhs, expr)
#define FERLO_ASSIGN_IMPL(tmp, lhs, expr)                    \
  auto tmp = (expr);                                         \
  if (!tmp.ok()) return ::ferlo::Error{std::move(tmp).take_error()}; \
  lhs = std::move(tmp).value()
