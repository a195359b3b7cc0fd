#pragma once
// The HTTPS context of quenmarkd: the certificate chain and its key, the protocol versions and
// the cipher suites offered.

#include "server/http/server_config.h"

#include <boost/asio/ssl/context.hpp>

#include <optional>
#include <string>

namespace zentab {

// Sets up tls from config.strTlsCert and config.strTlsKey. False with strError saying which file
// failed and why.
bool MakeTlsContext(const SERVER_CONFIG& config, std::optional<boost::asio::ssl::context>& tls,
                    std::string& strError);

} // namespace zentab
