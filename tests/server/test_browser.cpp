#include "tests/server/test_browser.h"

#include "tests/server/http_client.h"

#include <cctype>
#include <ctime>
#include <regex>
#include <sstream>

std::string RESPONSE::Header(const std::string& strName) const {
    auto it = headers.find(strName);
    return it == headers.end() ? std::string() : it->second;
}

std::string RESPONSE::SetCookie(const std::string& strName) const {
    auto [first, last] = headers.equal_range("set-cookie");
    for (auto it = first; it != last; ++it) {
        if (it->second.rfind(strName + "=", 0) == 0)
            return it->second;
    }
    return {};
}

namespace {

// The body of a chunked answer, as a browser puts it together; "" with a chunk that does not
// parse or an answer cut before its last chunk, so that a test sees the fault.
std::string Unchunk(const std::string& strBody) {
    std::string strOut;
    size_t nAt = 0;
    for (;;) {
        size_t nEnd = strBody.find("\r\n", nAt);
        if (nEnd == std::string::npos)
            return {};
        size_t nSize = 0;
        try {
            nSize = std::stoul(strBody.substr(nAt, nEnd - nAt), nullptr, 16);
        } catch (const std::exception&) {
            return {};
        }
        nAt = nEnd + 2;
        if (nSize == 0)
            return strOut;
        if (nAt + nSize + 2 > strBody.size())
            return {};
        strOut.append(strBody, nAt, nSize);
        nAt += nSize + 2;
    }
}

} // namespace

RESPONSE Parse(const std::string& strRaw) {
    RESPONSE r;
    r.nStatus = StatusOf(strRaw);
    r.strBody = BodyOf(strRaw);
    std::istringstream lines(strRaw.substr(0, strRaw.find("\r\n\r\n")));
    std::string strLine;
    std::getline(lines, strLine);
    while (std::getline(lines, strLine)) {
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        size_t nColon = strLine.find(':');
        if (nColon == std::string::npos)
            continue;
        std::string strName = strLine.substr(0, nColon);
        for (char& c : strName)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers.emplace(strName, strLine.substr(nColon + 2));
    }
    if (r.Header("transfer-encoding") == "chunked")
        r.strBody = Unchunk(r.strBody);
    return r;
}

bool CBrowser::LogIn(const std::string& strPassword, uint32_t nMID) {
    RESPONSE form = Get("/m.cgi?MID=" + std::to_string(nMID) + "&Login");
    RESPONSE r = Post("/m.cgi", "MID=" + std::to_string(nMID) + "&Pwd=" + strPassword +
                                    "&csrf=" + TokenIn(form.strBody));
    return r.nStatus == 303 && r.Header("location") == "/account" && !Session().empty();
}

std::string CBrowser::TokenIn(const std::string& strPage) {
    std::smatch match;
    std::regex form(R"re(name="csrf" value="([0-9a-f]+)")re");
    return std::regex_search(strPage, match, form) ? match[1].str() : std::string();
}

std::string CBrowser::Session() const {
    auto it = m_cookies.find("zt_session");
    return it == m_cookies.end() ? std::string() : it->second;
}

RESPONSE CBrowser::Send(const std::string& strLine, const std::string& strBody) {
    std::string strRequest = strLine + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!m_cookies.empty()) {
        strRequest += "Cookie: ";
        for (const auto& [name, value] : m_cookies)
            strRequest += name + "=" + value + "; ";
        strRequest += "\r\n";
    }
    if (strLine.rfind("POST", 0) == 0)
        strRequest += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                      std::to_string(strBody.size()) + "\r\n";
    // A generous limit that ends as soon as the answer is in: a login or a change of password
    // waits for slow password checks, which a machine under full load delays many seconds.
    RESPONSE r =
        Parse(Exchange(m_nPort, strRequest + "\r\n" + strBody, std::chrono::seconds(60)).strData);
    auto [first, last] = r.headers.equal_range("set-cookie");
    for (auto it = first; it != last; ++it) {
        std::string strPair = it->second.substr(0, it->second.find(';'));
        std::string strName = strPair.substr(0, strPair.find('='));
        std::string strValue = strPair.substr(strPair.find('=') + 1);
        if (it->second.find("Max-Age=0") != std::string::npos)
            m_cookies.erase(strName);
        else
            m_cookies[strName] = strValue;
    }
    return r;
}

std::string TodayUtc() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char sz[16];
    std::strftime(sz, sizeof sz, "%Y-%m-%d", &tm);
    return sz;
}
