#include "server/metrics/metered_handler.h"

#include "server/metrics/metrics.h"

#include <chrono>

namespace zentab {

void CMeteredHandler::Handle(const HTTP_IN& request, DONE done) {
    std::string_view path = std::string_view(request.strTarget);
    path = path.substr(0, path.find('?'));
    // The account pages are whatever the service sends to HTTPS; everything else but the rate
    // queries is one kind, so that scanners trying paths add no label values.
    const REQUEST_PATH kind = path == "/tc/rates.cgi"  ? REQUEST_PATH::rates
                              : m_inner.NeedsTls(path) ? REQUEST_PATH::account
                                                       : REQUEST_PATH::other;
    const auto tStart = std::chrono::steady_clock::now();
    m_inner.Handle(request, [kind, tStart, done = std::move(done)](HTTP_OUT out) {
        theMetrics.CountRequest(kind, out.nStatus, out.strBody,
                                std::chrono::steady_clock::now() - tStart);
        done(std::move(out));
    });
}

} // namespace zentab
