#pragma once
// Whether a stream of the process goes to a terminal (progress bars are drawn only there).

#include <cstdio>

bool IsTerminal(FILE* pStream);
