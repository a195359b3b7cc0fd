#include "tests/net/net_fixture.h"

#include <cerrno>

namespace zentab::test {

int RefusedError() {
    return ECONNREFUSED;
}

int ResetError() {
    return ECONNRESET;
}

} // namespace zentab::test
