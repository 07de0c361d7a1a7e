#include "core/module/ModuleRegistry.h"

namespace {
ModuleRegistryEntry g_entries[ModuleRegistry::kMaxEntries];
int g_count = 0;
}  // namespace

void ModuleRegistry::Register(const ModuleRegistryEntry& entry) {
  if (g_count >= kMaxEntries) return;
  g_entries[g_count++] = entry;
}

int ModuleRegistry::Count() { return g_count; }

const ModuleRegistryEntry* ModuleRegistry::Find(const std::type_info& type) {
  for (int i = 0; i < g_count; ++i)
    if (*g_entries[i].type == type) return &g_entries[i];
  return nullptr;
}

const ModuleRegistryEntry& ModuleRegistry::At(int index) { return g_entries[index]; }

void ModuleRegistry::ResetForTests() { g_count = 0; }

void InitAllModules() {
  for (int i = 0; i < g_count; ++i) g_entries[i].getModule()->Init();
}

void UninitAllModules() {
  for (int i = 0; i < g_count; ++i) g_entries[i].getModule()->Uninit();
  for (int i = 0; i < g_count; ++i) {
    const ModuleRegistryEntry& e = g_entries[i];
    // A module released by an earlier entry (one class behind two interfaces) is not
    // created again just to be released.
    IModule* m = e.existingModule ? e.existingModule() : e.getModule();
    if (m) m->Release();
  }
}
