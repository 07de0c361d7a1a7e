#pragma once
// Moved down to the session layer; this forward keeps code written against the old
// place building until its includes are moved.
#include "session/usersession/SessionGlobals.h"
