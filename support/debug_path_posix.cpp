#include "support/debug_path.h"

const char szDebugPathSeparator[] = "/";
