#include "server/http/admin_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace zentab {

namespace {

// Checks and scrapes are small and quick: a request that takes longer, or more of them at once,
// is not one of them.
constexpr auto kAdminTimeout = std::chrono::seconds(5);
constexpr int kMaxAdminConnections = 16;
constexpr uint32_t kMaxAdminHeader = 8192;

struct ADMIN_ANSWER {
    http::status status;
    std::string strContentType;
    std::string strBody;
};

ADMIN_ANSWER Answer(const ADMIN_PAGES& pages, http::verb method, std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    const char* pszText = "text/plain; charset=utf-8";
    if (path != "/healthz" && path != "/readyz" && path != "/metrics")
        return {http::status::not_found, pszText, "404 Not Found\n"};
    if (method != http::verb::get && method != http::verb::head)
        return {http::status::method_not_allowed, pszText, "405 Method Not Allowed\n"};
    if (path == "/healthz")
        return {http::status::ok, pszText, "ok\n"};
    if (path == "/readyz") {
        std::string strWhy = pages.notReady ? pages.notReady() : "";
        if (!strWhy.empty())
            return {http::status::service_unavailable, pszText, "not ready: " + strWhy + "\n"};
        return {http::status::ok, pszText, "ready\n"};
    }
    return {http::status::ok, "text/plain; version=0.0.4; charset=utf-8",
            pages.metrics ? pages.metrics() : ""};
}

class CAdminSession : public std::enable_shared_from_this<CAdminSession> {
public:
    CAdminSession(tcp::socket socket, const ADMIN_PAGES& pages, std::atomic<int>& nOpen)
        : m_stream(std::move(socket)), m_pages(pages), m_nOpen(nOpen) {
        ++m_nOpen;
        m_parser.header_limit(kMaxAdminHeader);
        m_parser.body_limit(0);
    }
    ~CAdminSession() { --m_nOpen; }

    void Run() {
        m_stream.expires_after(kAdminTimeout);
        http::async_read(
            m_stream, m_buffer, m_parser,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

private:
    void OnRead(beast::error_code ec) {
        if (ec)
            return Close();
        const auto& req = m_parser.get();
        ADMIN_ANSWER answer = Answer(m_pages, req.method(),
                                     std::string_view(req.target().data(), req.target().size()));
        m_response.version(req.version() == 10 ? 10 : 11);
        m_response.result(answer.status);
        m_response.set(http::field::content_type, answer.strContentType);
        m_response.set(http::field::cache_control, "no-store");
        m_response.set("X-Content-Type-Options", "nosniff");
        if (answer.status == http::status::method_not_allowed)
            m_response.set(http::field::allow, "GET, HEAD");
        m_response.keep_alive(false);
        const size_t nLength = answer.strBody.size();
        if (req.method() != http::verb::head)
            m_response.body() = std::move(answer.strBody);
        m_response.content_length(nLength);
        m_stream.expires_after(kAdminTimeout);
        http::async_write(
            m_stream, m_response,
            [self = shared_from_this()](beast::error_code, size_t) { self->Close(); });
    }

    void Close() {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    http::request_parser<http::empty_body> m_parser;
    http::response<http::string_body> m_response;
    const ADMIN_PAGES& m_pages;
    std::atomic<int>& m_nOpen;
};

} // namespace

struct CAdminServer::IMPL {
    // The sessions the context still holds point to pages and nOpen: those go after it.
    ADMIN_PAGES pages;
    std::atomic<int> nOpen{0};
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    void Accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted || !acceptor.is_open())
                return;
            if (!ec) {
                // Beyond the limit the connection is closed unanswered: a checker retries.
                if (nOpen.load() < kMaxAdminConnections)
                    std::make_shared<CAdminSession>(std::move(socket), pages, nOpen)->Run();
            }
            Accept();
        });
    }
};

CAdminServer::CAdminServer() : m_impl(std::make_unique<IMPL>()) {}

CAdminServer::~CAdminServer() {
    Stop();
}

bool CAdminServer::Start(const std::string& strListen, uint16_t nPort, ADMIN_PAGES pages,
                         std::string& strError) {
    beast::error_code ec;
    net::ip::address address = net::ip::make_address(strListen, ec);
    if (ec) {
        strError = "bad admin address " + strListen;
        return false;
    }
    tcp::endpoint endpoint(address, nPort);
    IMPL& impl = *m_impl;
    impl.pages = std::move(pages);
    impl.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        impl.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        impl.acceptor.bind(endpoint, ec);
    if (!ec)
        impl.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        strError = "cannot listen on " + strListen + ":" + std::to_string(nPort) +
                   " (admin): " + ec.message();
        beast::error_code ignored;
        impl.acceptor.close(ignored);
        return false;
    }
    impl.Accept();
    impl.thread = std::thread([&impl] { impl.ioc.run(); });
    return true;
}

uint16_t CAdminServer::port() const {
    beast::error_code ec;
    tcp::endpoint endpoint = m_impl->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void CAdminServer::Stop() {
    if (!m_impl->thread.joinable())
        return;
    // Stopping the context drops the sessions' handlers with the sessions they hold.
    m_impl->ioc.stop();
    m_impl->thread.join();
    beast::error_code ignored;
    m_impl->acceptor.close(ignored);
}

} // namespace zentab
