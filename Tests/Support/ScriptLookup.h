// Reaching a script's globals from C++ in tests and benchmarks.
#pragma once

#include <squirrel.h>

#include "Scripting/CSquirrelObject.h"

// The root-table slot szName of pVM (a script's function, mostly) as a counted
// reference; null when the slot does not exist. Leaves the stack as it was.
SQObjectPtr GetRootSlot(SQVM* pVM, const char* szName);
