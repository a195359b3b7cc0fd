#pragma once
// A browser of the tests' own for quenmarkd's account pages: plain HTTP to 127.0.0.1, keeping
// the cookies that the server sets, as a browser would.

#include <cstdint>
#include <map>
#include <string>

struct RESPONSE {
    int nStatus = 0;
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string strBody;

    std::string Header(const std::string& strName) const;
    // The Set-Cookie field for one cookie, whole ("" when none).
    std::string SetCookie(const std::string& strName) const;
};

RESPONSE Parse(const std::string& strRaw);

// Today's date in UTC as the account page's periods write it ("YYYY-MM-DD").
std::string TodayUtc();

class CBrowser {
public:
    explicit CBrowser(uint16_t nPort) : m_nPort(nPort) {}
    // Sends the following requests to another server, with the same cookies (as a balancer in
    // front of several servers does).
    void SetPort(uint16_t nPort) { m_nPort = nPort; }

    RESPONSE Get(const std::string& strTarget) { return Send("GET " + strTarget, ""); }
    RESPONSE Post(const std::string& strTarget, const std::string& strBody) {
        return Send("POST " + strTarget, strBody);
    }

    // Opens the login form and logs in; true when the server answered with a session.
    bool LogIn(const std::string& strPassword, uint32_t nMID = 12345);

    // The anti-forgery token in a page's forms.
    static std::string TokenIn(const std::string& strPage);
    std::string Token() { return TokenIn(Get("/account").strBody); }

    std::string Session() const;
    void SetCookie(const std::string& strName, const std::string& strValue) {
        m_cookies[strName] = strValue;
    }

private:
    RESPONSE Send(const std::string& strLine, const std::string& strBody);

    uint16_t m_nPort;
    std::map<std::string, std::string> m_cookies;
};
