#pragma once
// A request and its response as the listener hands them on, free of the HTTP library, and what
// the listener serves them to. The service and the account pages build on these; the listener
// knows nothing above them.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HTTP_IN {
    std::string strMethod;
    std::string strTarget;
    std::string strBody;
    std::string strClient;   // names the client's address, for the login throttle
    std::string strCookie{}; // the Cookie header field, "" when none
    std::string strHost{};   // the Host header field, "" when none
    bool bSecure = false;    // came over TLS
};

struct HTTP_OUT {
    unsigned nStatus = 200;
    std::string strContentType = "text/plain; charset=windows-1252";
    std::string strBody;
    std::vector<std::pair<std::string, std::string>> headers; // extra header fields
};

class CHttpHandler {
public:
    using DONE = std::function<void(HTTP_OUT)>;

    virtual ~CHttpHandler() = default;
    // Passes the response to done, either before it returns or later from another thread.
    virtual void Handle(const HTTP_IN& request, DONE done) = 0;
    // True for the paths that, with HTTPS served, are served only there: a plain request for
    // one is redirected.
    virtual bool NeedsTls(std::string_view path) const = 0;
    // Called once no connection is left: responses still pending are dropped uncalled.
    virtual void Stop() = 0;
};
