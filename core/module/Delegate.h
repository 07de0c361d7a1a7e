#pragma once
// Delegate: an {object, member function} pair, passed by value for every callback.
// Comparable, so a subscriber can be found again by Signal::Disconnect.
// No thread affinity of its own; the program calls delegates on the UI thread.

#include <array>
#include <cstring>
#include <type_traits>

template <typename... Args>
class Delegate {
  static constexpr size_t kFnBytes = 2 * sizeof(void*);

 public:
  Delegate() = default;

  template <typename C, typename R, typename... P>
  Delegate(C* object, R (C::*fn)(P...))
    requires(sizeof(fn) <= kFnBytes)
      : object_(object) {
    static_assert(sizeof...(P) == sizeof...(Args), "delegate arity");
    if (!object || !fn) {
      object_ = nullptr;
      return;
    }
    std::memcpy(fn_.data(), &fn, sizeof(fn));
    thunk_ = [](void* obj, const FnBytes& bytes, Args... args) {
      R (C::*f)(P...);
      std::memcpy(&f, bytes.data(), sizeof(f));
      (static_cast<C*>(obj)->*f)(static_cast<P>(args)...);
    };
  }

  // A plain function; the object is handed to it as its first argument.
  Delegate(void* object, void (*fn)(void*, Args...)) : object_(object) {
    if (!fn) return;
    std::memcpy(fn_.data(), &fn, sizeof(fn));
    thunk_ = [](void* obj, const FnBytes& bytes, Args... args) {
      void (*f)(void*, Args...);
      std::memcpy(&f, bytes.data(), sizeof(f));
      f(obj, args...);
    };
  }

  // A plain function taking the real types: the object as the type it points to, each
  // argument as the type the function takes (a void* answer as the answer's type), cast
  // as a member handler's arguments are. The object's type comes from the function, so
  // a null object needs no cast.
  template <typename O, typename... P>
  Delegate(std::type_identity_t<O>* object, void (*fn)(O*, P...))
    requires(sizeof...(P) == sizeof...(Args))
      : object_(const_cast<void*>(static_cast<const void*>(object))) {
    if (!fn) {
      object_ = nullptr;
      return;
    }
    std::memcpy(fn_.data(), &fn, sizeof(fn));
    thunk_ = [](void* obj, const FnBytes& bytes, Args... args) {
      void (*f)(O*, P...);
      std::memcpy(&f, bytes.data(), sizeof(f));
      f(static_cast<O*>(obj), static_cast<P>(args)...);
    };
  }

  bool IsEmpty() const { return thunk_ == nullptr; }
  explicit operator bool() const { return !IsEmpty(); }
  void* Object() const { return object_; }

  void operator()(Args... args) const {
    if (thunk_) thunk_(object_, fn_, args...);
  }

  friend bool operator==(const Delegate& a, const Delegate& b) {
    return a.object_ == b.object_ && a.thunk_ == b.thunk_ && a.fn_ == b.fn_;
  }

 private:
  using FnBytes = std::array<unsigned char, kFnBytes>;

  void* object_ = nullptr;
  void (*thunk_)(void*, const FnBytes&, Args...) = nullptr;
  FnBytes fn_{};
};

template <typename C, typename R, typename... P>
Delegate<P...> MakeDelegate(C* object, R (C::*fn)(P...)) {
  return Delegate<P...>(object, fn);
}
