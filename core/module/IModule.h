#pragma once
// Life cycle of every module: created at first look-up, Init once at start-up in
// registration order, Uninit then Release at exit.

class IModule {
 public:
  virtual void Release() = 0;
  virtual void Init() {}
  virtual void Uninit() {}
  virtual ~IModule() = default;
};

// A module's singleton: created by Instance on first use, destroyed by Release, after
// which the global pointer is null again and the next look-up creates a new one.
template <class Impl>
class ModuleBase : public IModule {
 public:
  static Impl* Instance() {
    if (!instance_) instance_ = new Impl;
    return instance_;
  }
  static IModule* ModuleInstance() { return Instance(); }
  static Impl* Existing() { return instance_; }
  void Release() override {
    if (instance_ == this) instance_ = nullptr;
    delete this;
  }

 private:
  static inline Impl* instance_ = nullptr;
};
