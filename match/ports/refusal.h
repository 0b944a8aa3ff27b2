// The one form a step that may be refused answers in. A Refusal is the words
// that say why, for the caller to pass on as they stand, or nothing when the
// step was taken. Outcome<T> is a value, or the refusal that took its place.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarnel {

using Refusal = std::optional<std::string>;

// Marks the words of a refusal where an Outcome is made from them.
struct Refuse {
  std::string why;
};

template <class T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : held_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: a value is an outcome
  Outcome(Refuse refused) : held_(std::in_place_index<1>, std::move(refused.why)) {}  // NOLINT

  explicit operator bool() const { return held_.index() == 0; }
  T& operator*() { return std::get<0>(held_); }
  const T& operator*() const { return std::get<0>(held_); }
  T* operator->() { return &std::get<0>(held_); }
  const T* operator->() const { return &std::get<0>(held_); }
  // Only when refused.
  const std::string& why() const { return std::get<1>(held_); }
  // Nothing when there is a value.
  Refusal refusal() const { return *this ? Refusal{} : Refusal{why()}; }
  // The value, or other in place of the refusal.
  T value_or(T other) const& { return *this ? **this : std::move(other); }
  T value_or(T other) && { return *this ? std::move(**this) : std::move(other); }

 private:
  std::variant<T, std::string> held_;
};

}  // namespace tarnel
