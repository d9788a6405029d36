// The core tests' temporary directory and working-directory helpers live with the other
// test helpers now.
#pragma once

#include "Support/TempDir.h"
