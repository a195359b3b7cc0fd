#pragma once
// A request and its response as the listener hands them on, free of the HTTP library, and what
// the listener serves them to. The service and the account pages build on these; the listener
// knows nothing above them.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentab {

struct HTTP_IN {
    std::string strMethod;
    std::string strTarget;
    std::string strBody;
    std::string strClient;   // names the client's address, for the login throttle
    std::string strCookie{}; // the Cookie header field, "" when none
    std::string strHost{};   // the Host header field, "" when none
    bool bSecure = false;    // came over TLS
};

// A body made while it is sent: the connection asks for one piece at a time and writes it
// before it asks for the next, so that a body of any size holds one piece in memory and the
// work of making it runs where the source chooses (never on a connection's thread).
class CBodySource {
public:
    // bMore false ends the body (strPiece may still carry its last bytes); bOk false means the
    // body could not be finished: the connection is closed without ending the body properly, so
    // that the client sees a cut answer rather than a short one that looks whole.
    using PIECE = std::function<void(std::string strPiece, bool bMore, bool bOk)>;

    virtual ~CBodySource() = default;
    // Passes the next piece to done, before it returns or later from another thread.
    virtual void Next(PIECE done) = 0;
};

struct HTTP_OUT {
    unsigned nStatus = 200;
    std::string strContentType = "text/plain; charset=windows-1252";
    std::string strBody;
    std::vector<std::pair<std::string, std::string>> headers; // extra header fields
    // When set, the body is strBody followed by the source's pieces, sent chunked.
    std::shared_ptr<CBodySource> source{};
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

} // namespace zentab
