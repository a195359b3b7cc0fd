#include "app/cli/terminal.h"

#include <unistd.h>

bool IsTerminal(FILE* pStream) {
    return isatty(fileno(pStream)) == 1;
}
