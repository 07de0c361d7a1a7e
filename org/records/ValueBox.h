#pragma once
// A value kept out of line and only when it holds something: one pointer in the
// record, no block while the value equals T(). Reading an empty box gives a shared
// empty T; Edit() makes the block. Copies, moves and == behave as for the value
// itself (an empty block and no block are equal). Same thread rules as T.

#include <memory>
#include <utility>

template <class T>
class ValueBox {
 public:
  ValueBox() = default;
  ValueBox(const T& value) { *this = value; }  // NOLINT: a box stands in for its value
  ValueBox(T&& value) { *this = std::move(value); }
  ValueBox(const ValueBox& other) { *this = other; }
  ValueBox(ValueBox&&) noexcept = default;
  ValueBox& operator=(const ValueBox& other) {
    if (this != &other) *this = *other;
    return *this;
  }
  ValueBox& operator=(ValueBox&&) noexcept = default;
  ValueBox& operator=(const T& value) {
    if (value == Empty()) {
      value_.reset();
    } else if (value_) {
      if (value_.get() != &value) *value_ = value;
    } else {
      value_ = std::make_unique<T>(value);
    }
    return *this;
  }
  ValueBox& operator=(T&& value) {
    if (value == Empty()) {
      value_.reset();
    } else if (value_) {
      if (value_.get() != &value) *value_ = std::move(value);
    } else {
      value_ = std::make_unique<T>(std::move(value));
    }
    return *this;
  }

  const T& operator*() const { return value_ ? *value_ : Empty(); }
  const T* operator->() const { return &**this; }
  // The value for writing; makes the block when there is none.
  T& Edit() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }
  bool IsEmpty() const { return !value_ || *value_ == Empty(); }
  // Gives back the block of a value that was edited back to empty.
  void Compact() {
    if (value_ && *value_ == Empty()) value_.reset();
  }
  bool HasBlock() const { return value_ != nullptr; }
  const T* Block() const { return value_.get(); }

  friend bool operator==(const ValueBox& a, const ValueBox& b) { return *a == *b; }
  friend bool operator==(const ValueBox& a, const T& b) { return *a == b; }

 private:
  static const T& Empty() {
    static const T empty{};
    return empty;
  }

  std::unique_ptr<T> value_;
};
