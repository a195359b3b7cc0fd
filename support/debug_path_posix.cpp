#include "support/debug_internal.h"

const char szDebugPathSeparator[] = "/";
