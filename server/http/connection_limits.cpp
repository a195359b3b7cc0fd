#include "server/http/connection_limits.h"

#include <algorithm>

namespace zentab {

bool CConnectionLimits::Take(const std::string& strClient) {
    std::lock_guard guard(m_lock);
    unsigned& n = m_perClient[strClient];
    if (n >= m_nPerClient) {
        if (n == 0)
            m_perClient.erase(strClient);
        return false;
    }
    ++n;
    ++m_nOpen;
    return true;
}

void CConnectionLimits::Give(const std::string& strClient) {
    std::lock_guard guard(m_lock);
    auto it = m_perClient.find(strClient);
    if (it == m_perClient.end())
        return;
    if (--it->second == 0)
        m_perClient.erase(it);
    --m_nOpen;
}

// One host commonly holds a whole IPv6 /64, so that is what one client is.
std::string ClientKey(const boost::asio::ip::address& address) {
    namespace ip = boost::asio::ip;
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return ClientKey(ip::make_address_v4(ip::v4_mapped, address.to_v6()));
    if (address.is_v4())
        return address.to_string();
    ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return ip::address_v6(bytes).to_string() + "/64";
}

// Every connection costs a descriptor, and the soft limit is often far below what the system
// allows.
rlim_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        // An unlimited hard limit is not a valid soft one for descriptors.
        raised.rlim_cur = raised.rlim_max == RLIM_INFINITY
                              ? std::max<rlim_t>(limit.rlim_cur, rlim_t{1} << 20)
                              : raised.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

// From the descriptor limit, keeping room for what the process needs besides connections (the
// database and its log, the access log, and per thread a listening socket and the context's own
// descriptors); one client gets at most half of the whole.
std::pair<unsigned, unsigned> ConnectionLimits(const SERVER_CONFIG& config, rlim_t nDescriptors,
                                               unsigned nThreads) {
    unsigned nTotal = config.nMaxConnections;
    if (nTotal == 0) {
        rlim_t nReserve = 32 + 4 * static_cast<rlim_t>(nThreads);
        rlim_t nFree = nDescriptors > nReserve + 8 ? nDescriptors - nReserve : 8;
        nTotal = static_cast<unsigned>(std::min<rlim_t>(nFree, 10000));
    }
    unsigned nPerClient = config.nMaxConnectionsPerClient;
    if (nPerClient == 0)
        nPerClient = std::max(1u, std::min(nTotal / 2, 256u));
    return {nTotal, nPerClient};
}

} // namespace zentab
