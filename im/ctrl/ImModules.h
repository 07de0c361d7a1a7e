#pragma once
// The IM module's registry entries in their fixed order (controller, protocol layer,
// message store, then, later in the program's list, the recent-conversation store).
// For programs and tests that build a module list of their own. UI thread, before
// InitAllModules.

void RegisterImModules();
