#include "server/store/store.h"

#include "server/store/store_pg.h"
#include "server/store/store_sqlite.h"
#include "support/regular_file.h"

#include <libpq-fe.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

namespace zentab {

namespace {

// libpq's parsed options; null when it cannot read the string.
struct OPTIONS_FREE {
    void operator()(PQconninfoOption* p) const { PQconninfoFree(p); }
};
using OPTIONS = std::unique_ptr<PQconninfoOption, OPTIONS_FREE>;

OPTIONS ParseConnInfo(const std::string& strDB) {
    char* pszError = nullptr;
    OPTIONS options(PQconninfoParse(strDB.c_str(), &pszError));
    // The message may quote the string, password and all: it is never shown.
    PQfreemem(pszError);
    return options;
}

// A value as libpq's keyword=value form needs it: quoted when empty or when it holds a blank,
// a quote or a backslash.
std::string Quoted(const std::string& strValue) {
    if (!strValue.empty() && strValue.find_first_of(" \t\n\r\f\v'\\") == std::string::npos)
        return strValue;
    std::string strOut = "'";
    for (char ch : strValue) {
        if (ch == '\'' || ch == '\\')
            strOut += '\\';
        strOut += ch;
    }
    return strOut + "'";
}

void Wipe(std::string& str) {
    explicit_bzero(str.data(), str.size());
    str.clear();
}

} // namespace

CStore::~CStore() {
    Wipe(m_strPassword);
}

SPECIAL_APART SpecialApart(int64_t nCounty, int64_t nCity, int64_t nSpecialInCounty,
                           int64_t nSpecialInCity) {
    return {nCounty - nSpecialInCounty, nCity - nSpecialInCity, nSpecialInCounty + nSpecialInCity};
}

bool CStore::IsPostgres(const std::string& strDB) {
    if (strDB.rfind("postgresql://", 0) == 0 || strDB.rfind("postgres://", 0) == 0)
        return true;
    // keyword=value: a keyword (letters and '_') first, then '='. A SQLite file is named by a
    // path, which has no reason to look like that; a string that starts so and that libpq then
    // cannot read is refused rather than taken as a file name that may hold a password.
    size_t i = strDB.find_first_not_of(" \t\n\r");
    if (i == std::string::npos)
        return false;
    size_t nKeyword = i;
    while (i < strDB.size() &&
           (std::isalpha(static_cast<unsigned char>(strDB[i])) != 0 || strDB[i] == '_'))
        ++i;
    if (i == nKeyword)
        return false;
    i = strDB.find_first_not_of(" \t\n\r", i);
    return i != std::string::npos && strDB[i] == '=';
}

std::string CStore::Masked(const std::string& strDB) {
    if (!IsPostgres(strDB))
        return strDB;
    OPTIONS options = ParseConnInfo(strDB);
    if (!options)
        return "(a PostgreSQL connection string that libpq cannot read)";
    std::string strOut;
    for (const PQconninfoOption* p = options.get(); p->keyword != nullptr; ++p) {
        if (p->val == nullptr)
            continue;
        if (!strOut.empty())
            strOut += ' ';
        strOut += p->keyword;
        strOut += '=';
        strOut += std::strcmp(p->keyword, "password") == 0 ? "***" : Quoted(p->val);
    }
    return strOut;
}

void CStore::HidePassword(char* pszArg) {
    std::string strArg = pszArg;
    if (!IsPostgres(strArg))
        return;
    std::string strPassword;
    OPTIONS options = ParseConnInfo(strArg);
    for (const PQconninfoOption* p = options.get(); p != nullptr && p->keyword != nullptr; ++p) {
        if (std::strcmp(p->keyword, "password") == 0 && p->val != nullptr)
            strPassword = p->val;
    }
    if (options && strPassword.empty()) {
        Wipe(strArg);
        return;
    }
    // Where the password stands as it is, only those bytes go. Written otherwise (quoted with
    // escapes, percent-encoded), or in a string libpq cannot read, it cannot be found without
    // a parser of our own: the whole argument goes.
    bool bFound = false;
    for (size_t nAt = strPassword.empty() ? std::string::npos : strArg.find(strPassword);
         nAt != std::string::npos; nAt = strArg.find(strPassword, nAt + strPassword.size())) {
        std::memset(pszArg + nAt, '*', strPassword.size());
        bFound = true;
    }
    if (!bFound)
        std::memset(pszArg, '*', strArg.size());
    Wipe(strPassword);
    Wipe(strArg);
}

bool CStore::ReadPasswordFile(const std::string& strPath, std::string& strError) {
    std::string strData;
    bool bOk = ReadSecretFile(strPath, kMaxPasswordFile, strData, strError);
    if (bOk) {
        size_t nEnd = strData.find('\n');
        if (nEnd == std::string::npos)
            nEnd = strData.size();
        if (nEnd > 0 && strData[nEnd - 1] == '\r')
            --nEnd;
        if (nEnd == 0) {
            strError = strPath + ": the first line holds no password";
            bOk = false;
        } else if (strData.find('\0') < nEnd) {
            strError = strPath + ": the password holds a NUL byte";
            bOk = false;
        } else {
            Wipe(m_strPassword);
            m_strPassword.assign(strData, 0, nEnd);
        }
    }
    Wipe(strData);
    return bOk;
}

bool CStore::Open(const std::string& strDB, std::string& strError) {
    STORE_LOG log = m_log;
    if (!log)
        log = [](const std::string& strLine) { std::cerr << strLine << std::endl; };
    if (!IsPostgres(strDB)) {
        if (!m_strPassword.empty()) {
            strError = "a database password is for PostgreSQL, not for the SQLite file " + strDB;
            return false;
        }
        m_engine = std::make_unique<CSqliteStore>();
    } else {
        // libpq's message about a string it cannot read may quote the password.
        if (!ParseConnInfo(strDB)) {
            strError = Masked(strDB) + " (see libpq's rules for connection URIs and "
                                       "keyword=value strings; percent-encode in a URI)";
            return false;
        }
        m_engine = std::make_unique<CPgStore>(m_strPassword, std::move(log));
    }
    return m_engine->Open(strDB, strError);
}

} // namespace zentab
