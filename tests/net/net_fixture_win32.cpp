#include "tests/net/net_fixture.h"

#include <winsock2.h>

namespace zentab::test {

int RefusedError() {
    return WSAECONNREFUSED;
}

int ResetError() {
    return WSAECONNRESET;
}

} // namespace zentab::test
