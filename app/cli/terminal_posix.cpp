#include "app/cli/terminal.h"

#include <cerrno>
#include <unistd.h>

namespace zentab {

bool IsTerminal(FILE* pStream) {
    return isatty(fileno(pStream)) == 1;
}

long ReadAvailable(FILE* pStream, char* pBuffer, std::size_t cb) {
    for (;;) {
        const ssize_t n = read(fileno(pStream), pBuffer, cb);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

} // namespace zentab
