/*
 * Binds the four IM interfaces to their implementations in the module registry, one call each, in
 * the fixed order that the header asks for.
 */
#include "im/ctrl/ImModules.h"

#include "core/module/ModuleRegistry.h"
#include "im/ctrl/CCtrl_Im.h"
#include "im/lastconv/CStorage_LastConv.h"
#include "im/proto/CProto_Im.h"
#include "im/storage/CStorage_Im.h"

void RegisterImModules() {
  RegisterModule<ICtrl_Im, CCtrl_Im>();                    // 40
  RegisterModule<IProto_Im, CProto_Im>();                  // 41
  RegisterModule<IStorage_Im, CStorage_Im>();              // 42
  RegisterModule<IStorage_LastConv, CStorage_LastConv>();  // 47
}
