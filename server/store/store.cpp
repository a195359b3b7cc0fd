#include "server/store/store.h"

#include "server/store/store_pg.h"
#include "server/store/store_sqlite.h"

#include <iostream>

CStore::~CStore() = default;

SPECIAL_APART SpecialApart(int64_t nCounty, int64_t nCity, int64_t nSpecialInCounty,
                           int64_t nSpecialInCity) {
    return {nCounty - nSpecialInCounty, nCity - nSpecialInCity, nSpecialInCounty + nSpecialInCity};
}

bool CStore::IsPostgres(const std::string& strDB) {
    return strDB.rfind("postgresql://", 0) == 0 || strDB.rfind("postgres://", 0) == 0;
}

std::string CStore::Masked(const std::string& strDB) {
    if (!IsPostgres(strDB))
        return strDB;
    std::string strOut = strDB;
    // user:password@ in the authority, which ends at the first '/' or '?' (a password with one
    // of those is percent-encoded in a URI).
    size_t nStart = strOut.find("://") + 3;
    size_t nEnd = strOut.find_first_of("/?", nStart);
    if (nEnd == std::string::npos)
        nEnd = strOut.size();
    size_t nAt = strOut.rfind('@', nEnd);
    if (nAt != std::string::npos && nAt >= nStart) {
        size_t nColon = strOut.find(':', nStart);
        if (nColon != std::string::npos && nColon < nAt)
            strOut.replace(nColon + 1, nAt - nColon - 1, "***");
    }
    // password=... among the parameters.
    size_t nQuery = strOut.find('?');
    while (nQuery != std::string::npos) {
        size_t nName = nQuery + 1;
        if (strOut.compare(nName, 9, "password=") == 0) {
            size_t nValue = nName + 9;
            size_t nNext = strOut.find('&', nValue);
            strOut.replace(nValue, (nNext == std::string::npos ? strOut.size() : nNext) - nValue,
                           "***");
        }
        nQuery = strOut.find('&', nName);
    }
    return strOut;
}

bool CStore::Open(const std::string& strDB, std::string& strError) {
    STORE_LOG log = m_log;
    if (!log)
        log = [](const std::string& strLine) { std::cerr << strLine << std::endl; };
    if (IsPostgres(strDB))
        m_engine = std::make_unique<CPgStore>(std::move(log));
    else
        m_engine = std::make_unique<CSqliteStore>();
    return m_engine->Open(strDB, strError);
}
