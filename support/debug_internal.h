#pragma once
// Pieces of the debug log that differ by platform or that tests look at on their own.

#include <ctime>
#include <string>

// The folder separator of the log's paths (log/debug.txt on POSIX, log\debug.txt on Windows).
// Defined in debug_path_posix.cpp / debug_path_win32.cpp.
extern const char szDebugPathSeparator[];

// The log's time-stamp line without its line end, 24 characters ("Fri Dec 02 09:05:07 2011"), or
// "??? ??? ?? ??:??:?? ????" when ptm is null or holds a time that cannot be shown so.
std::string FormatDebugTimeStamp(const std::tm* ptm);
