#pragma once
// The folder separator of the debug log's paths (log/debug.txt on POSIX, log\debug.txt on
// Windows). Defined in debug_path_posix.cpp / debug_path_win32.cpp.

extern const char szDebugPathSeparator[];
