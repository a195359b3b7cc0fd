#pragma once
// The process's streams as the platform sees them: whether one goes to a terminal (progress bars
// are drawn only there), and reads that return what has arrived instead of waiting for more.

#include <cstddef>
#include <cstdio>

namespace zentab {

bool IsTerminal(FILE* pStream);

// Reads up to cb bytes of the stream's file, waiting only until some have arrived (a pipe gives
// each line as it is written): the count, 0 at the end, -1 on an error. Bypasses the stream's
// buffer, so a stream is read either this way or through stdio, never both.
long ReadAvailable(FILE* pStream, char* pBuffer, std::size_t cb);

} // namespace zentab
