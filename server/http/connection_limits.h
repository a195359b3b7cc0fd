#pragma once
// How many connections quenmarkd holds open: in all, from the descriptor limit, and per client,
// so that one client cannot take them all.

#include "server/http/server_config.h"

#include <boost/asio/ip/address.hpp>

#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace zentab {

// Open connections per client address.
class CConnectionLimits {
public:
    CConnectionLimits(unsigned nTotal, unsigned nPerClient)
        : m_nTotal(nTotal), m_nPerClient(nPerClient) {}
    bool Full() const { return m_nOpen.load(std::memory_order_relaxed) >= m_nTotal; }
    // False when the client has its share already.
    bool Take(const std::string& strClient);
    void Give(const std::string& strClient);
    unsigned total() const { return m_nTotal; }
    unsigned perClient() const { return m_nPerClient; }

private:
    unsigned m_nTotal;
    unsigned m_nPerClient;
    std::atomic<unsigned> m_nOpen{0};
    std::mutex m_lock;
    std::unordered_map<std::string, unsigned> m_perClient;
};

// The key of a client for the limits: an IPv4 address, or the /64 network of an IPv6 one.
std::string ClientKey(const boost::asio::ip::address& address);

// Raises the soft descriptor limit to the hard one; returns the limit now in force.
rlim_t RaiseDescriptorLimit();

// The limits in all and per client: as configured, or from the descriptor limit.
std::pair<unsigned, unsigned> ConnectionLimits(const SERVER_CONFIG& config, rlim_t nDescriptors,
                                               unsigned nThreads);

} // namespace zentab
