#include "core/app/HeapArenas.h"

#include <malloc.h>

void LimitHeapArenas() { mallopt(M_ARENA_MAX, 2); }
