#pragma once
// The table of modules by interface type. Written on the UI thread before other
// threads exist (registration at start-up); afterwards only read, without locks.

#include <typeinfo>

#include "core/module/IModule.h"

struct ModuleRegistryEntry {
  const std::type_info* type = nullptr;
  void* (*getObject)() = nullptr;  // the interface pointer of the singleton
  IModule* (*getModule)() = nullptr;
  // The singleton when it exists, without creating it; null when not known.
  IModule* (*existingModule)() = nullptr;
};

class ModuleRegistry {
 public:
  static constexpr int kMaxEntries = 100;

  // Dropped without a message when the table is full.
  static void Register(const ModuleRegistryEntry& entry);
  static int Count();
  static const ModuleRegistryEntry* Find(const std::type_info& type);
  static const ModuleRegistryEntry& At(int index);
  // Tests only: forget every entry (module objects are not touched).
  static void ResetForTests();
};

// Impl::Existing() when the module class offers it (ModuleBase does).
template <class Impl>
auto ExistingModule(int) -> decltype(static_cast<IModule*>(Impl::Existing())) {
  return Impl::Existing();
}
template <class Impl>
IModule* ExistingModule(long) {
  return Impl::ModuleInstance();
}

template <class Iface, class Impl>
ModuleRegistryEntry MakeModuleEntry() {
  return ModuleRegistryEntry{
      &typeid(Iface), []() -> void* { return static_cast<Iface*>(Impl::Instance()); },
      []() -> IModule* { return Impl::ModuleInstance(); },
      []() -> IModule* { return ExistingModule<Impl>(0); }};
}

template <class Iface, class Impl>
void RegisterModule() {
  ModuleRegistry::Register(MakeModuleEntry<Iface, Impl>());
}

// The module for an interface, created on first use; null when none is registered.
template <class Iface>
Iface* GetModule() {
  const ModuleRegistryEntry* e = ModuleRegistry::Find(typeid(Iface));
  return e ? static_cast<Iface*>(e->getObject()) : nullptr;
}

template <class Iface>
IModule* GetModuleLifecycle() {
  const ModuleRegistryEntry* e = ModuleRegistry::Find(typeid(Iface));
  return e ? e->getModule() : nullptr;
}

void InitAllModules();
// Uninit on every module in registration order, then Release in the same order: no
// module's Uninit runs after another module was released, so pointers a module keeps
// from Init are never used after release.
void UninitAllModules();
