#include "taxcalc/taxcalc.h"

#include "net/heap_text.h"
#include "net/http.h"
#include "support/ascii.h"
#include "support/civil_day.h"
#include "support/debug.h"
#include "support/host_list.h"
#include "support/number_text.h"
#include "support/setting_table.h"
#include "support/text.h"
#include "taxcalc/saved_rates.h"
#include "taxcalc/taxcalc_fetch.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr char szUserAgent[] = "Vexa";
constexpr char szReferer[] = "Vexa";
constexpr char szPathStart[] = "/tc/rates.cgi?V1&MID=";
constexpr std::int32_t nFetchTries = 10;

// The length of a NUL-terminated wide text, as SysAllocString measures it.
std::size_t WideLength(const OLECHAR* psz) {
    std::size_t n = 0;
    while (psz[n] != 0) {
        ++n;
    }
    return n;
}

BSTR AllocText(const OLECHAR* pch, std::size_t cch) {
    if (cch > std::numeric_limits<unsigned int>::max()) {
        throw std::bad_alloc();
    }
    BSTR bstr = SysAllocStringLen(pch, static_cast<unsigned int>(cch));
    if (bstr == nullptr) {
        throw std::bad_alloc();
    }
    return bstr;
}

// Replaces a text field with a copy of pszNew. The old text goes first, so a failed copy leaves
// the field null (never dangling) before bad_alloc leaves the setter with the flag untouched.
void ReplaceText(BSTR& field, const OLECHAR* pszNew) {
    if (pszNew == field) {
        return;
    }
    SysFreeString(field);
    field = nullptr;
    if (pszNew != nullptr) {
        field = AllocText(pszNew, WideLength(pszNew));
    }
}

// Stores 8-bit text from the answer as a wide text field.
void StoreAnsi(BSTR& field, const char* psz) {
    const WideString wide = AnsiToWide(psz);
    BSTR bstr = AllocText(wide.data(), wide.size());
    SysFreeString(field);
    field = bstr;
}

WideStringView View(BSTR bstr) {
    return WideStringView(bstr, SysStringLen(bstr));
}

// Converts a text value to the 8-bit code page and URL-encodes it. Blanks stay: the transport
// sends them as "+".
void AppendEncodedAnsi(std::string& path, const std::string& ansi) {
    static constexpr char szHex[] = "0123456789ABCDEF";
    for (const char ch : ansi) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool bPlain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == ' ' || byte == '-' ||
                            byte == '.' || byte == '_' || byte == '~';
        if (bPlain) {
            path += ch;
        } else {
            path += '%';
            path += szHex[byte >> 4];
            path += szHex[byte & 0x0F];
        }
    }
}

void AppendEncoded(std::string& path, BSTR bstrValue) {
    AppendEncodedAnsi(path, WideToAnsi(View(bstrValue)));
}

void AppendInt(std::string& path, std::int32_t n) {
    char sz[16];
    const auto result = std::to_chars(sz, sz + sizeof sz, n);
    path.append(sz, result.ptr);
}

// "%.2f" without the locale's decimal separator: the wire always uses a point.
void AppendAmount(std::string& path, float fAmount) {
    char sz[64]; // the largest float has 39 digits before the point
    const auto result = std::to_chars(sz, sz + sizeof sz, static_cast<double>(fAmount),
                                      std::chars_format::fixed, 2);
    if (result.ec == std::errc()) {
        path.append(sz, result.ptr);
    } else {
        path += "0.00";
    }
}

// Reads a rate: an optional minus sign, digits, an optional fraction after a point and an
// optional exponent, up to the first character that does not fit; a text with no digits reads as
// 0, a rate beyond single precision as infinity (which no percentage check lets through).
float ReadRate(const char* psz) {
    return ReadLeadingFloat(psz, NUMBER_LEAD::MINUS_ONLY);
}

// Reads the code of an "ERR" answer: white space, an optional sign, then decimal digits up to the
// first other character. A missing number, or one outside the range of a 32-bit pattern (written
// as unsigned or as signed), is a failure rather than a code, since the service did report an
// error.
bool ReadErrorCode(const char* psz, HRESULT* phr) {
    const std::optional<std::int64_t> nCode = ReadLeadingInteger(psz, -2147483648, 4294967295);
    if (!nCode) {
        return false;
    }
    *phr = static_cast<HRESULT>(static_cast<std::uint32_t>(*nCode));
    return true;
}

// Turns the transport's answer into the result; the answer is released on every path.
HRESULT HandleAnswer(CTaxCalcImp& calc, HEAP_TEXT answer) {
    if (!answer) {
        return calc.Error(TC_E_CONNECT);
    }
    if (std::strncmp(answer.get(), "ERR", 3) == 0) {
        HRESULT hr = TC_E_UNKNOWN;
        ReadErrorCode(answer.get() + 3, &hr);
        answer.reset();
        return calc.Error(hr);
    }
    return calc.ParseRateLine(answer.get());
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool AllDigits(std::string_view text) {
    for (const char ch : text) {
        if (!IsAsciiDigit(ch)) {
            return false;
        }
    }
    return true;
}

} // namespace

RATE_PRECISION ReadRatePrecision(std::string_view value) {
    const std::string strValue = AsciiLower(TrimBlanks(value));
    const std::string_view text = strValue;
    if (text == "address") {
        return {PRECISION_KIND::Address, 0};
    }
    if (text == "zip4") {
        return {PRECISION_KIND::Zip4, 0};
    }
    if (text == "zip5") {
        return {PRECISION_KIND::Zip5, 0};
    }
    constexpr std::string_view svLowestOf = "zip5-lowest-of-";
    if (text.substr(0, svLowestOf.size()) != svLowestOf) {
        return {};
    }
    // Plain digits, no sign, no leading zero, at most as many as nMaxRatesInZIP has: a count
    // written any other way is not one the service wrote.
    const std::string_view digits = text.substr(svLowestOf.size());
    if (digits.empty() || digits.size() > 3 || digits.front() == '0' || !AllDigits(digits)) {
        return {};
    }
    std::uint32_t nRates = 0;
    for (const char ch : digits) {
        nRates = nRates * 10 + static_cast<std::uint32_t>(ch - '0');
    }
    // The lowest of one rate is simply the rate: not a count the service sends.
    if (nRates < 2 || nRates > nMaxRatesInZIP) {
        return {};
    }
    return {PRECISION_KIND::Zip5LowestOf, nRates};
}

std::string RatePrecisionText(const RATE_PRECISION& precision) {
    switch (precision.kind) {
    case PRECISION_KIND::Address:
        return "address";
    case PRECISION_KIND::Zip4:
        return "zip4";
    case PRECISION_KIND::Zip5:
        return "zip5";
    case PRECISION_KIND::Zip5LowestOf:
        return "zip5-lowest-of-" + std::to_string(precision.nRates);
    case PRECISION_KIND::Unknown:
        break;
    }
    return std::string();
}

bool IsZipOrZip4(std::string_view zip) {
    if (zip.size() < 5 || !AllDigits(zip.substr(0, 5))) {
        return false;
    }
    const std::string_view rest = zip.substr(5);
    return rest.empty() || (rest.size() == 4 && AllDigits(rest)) ||
           (rest.size() == 5 && rest.front() == '-' && AllDigits(rest.substr(1)));
}

CTaxCalcImp::~CTaxCalcImp() {
    SysFreeString(ReservedText);
    SysFreeString(City);
    SysFreeString(County);
    SysFreeString(State);
    SysFreeString(ZIP);
    SysFreeString(Password);
    SysFreeString(Address);
}

HRESULT CTaxCalcImp::SetMID(std::int32_t nMID) {
    MID = nMID;
    return 0;
}

HRESULT CTaxCalcImp::SetPassword(const OLECHAR* pszPassword) {
    ReplaceText(Password, pszPassword);
    return 0;
}

HRESULT CTaxCalcImp::SetReservedText(const OLECHAR* pszText) {
    ReplaceText(ReservedText, pszText);
    ReservedSet = true;
    return 0;
}

HRESULT CTaxCalcImp::SetCity(const OLECHAR* pszCity) {
    ReplaceText(City, pszCity);
    CitySet = true;
    return 0;
}

HRESULT CTaxCalcImp::SetCounty(const OLECHAR* pszCounty) {
    ReplaceText(County, pszCounty);
    CountySet = true;
    return 0;
}

HRESULT CTaxCalcImp::SetState(const OLECHAR* pszState) {
    ReplaceText(State, pszState);
    StateSet = true;
    return 0;
}

HRESULT CTaxCalcImp::SetZIP(const OLECHAR* pszZIP) {
    ReplaceText(ZIP, pszZIP);
    ZIPSet = true;
    return 0;
}

HRESULT CTaxCalcImp::SetAddress(const OLECHAR* pszAddress) {
    ReplaceText(Address, pszAddress);
    AddressSet = true;
    return 0;
}

HRESULT CTaxCalcImp::Error(HRESULT hr) {
    theDebug.Printf("CTaxCalcImp::Error(%08x)\n", static_cast<unsigned int>(hr));
    return hr;
}

namespace {

// The path of one query; a key whose flag is set goes out even with an empty value.
std::string BuildPath(const CTaxCalcImp& calc, bool bWithAmount) {
    std::string path = szPathStart;
    AppendInt(path, calc.MID);
    path += "&Pwd=";
    // The merchant's own password when one is set; otherwise the text the caller gave (the
    // calculator gives the customer ID's decimal text, the password of a merchant who set none).
    std::string strPwd;
    if (GetSettingSecret(szSectionZentab, szValuePwd, &strPwd)) {
        AppendEncodedAnsi(path, strPwd);
    } else {
        AppendEncoded(path, calc.Password);
    }
    if (calc.CitySet) {
        path += "&CCI=";
        AppendEncoded(path, calc.City);
    }
    if (calc.CountySet) {
        path += "&CCO=";
        AppendEncoded(path, calc.County);
    }
    if (calc.StateSet) {
        path += "&CST=";
        AppendEncoded(path, calc.State);
    }
    if (calc.ZIPSet) {
        path += "&ZIP=";
        AppendEncoded(path, calc.ZIP);
        // The street line goes with its ZIP code only; without one it places nothing.
        if (calc.AddressSet && SysStringLen(calc.Address) != 0) {
            path += "&ADDR=";
            AppendEncoded(path, calc.Address);
        }
    }
    if (calc.ProductCodeSet && calc.ProductCode != 0) {
        path += "&PC=";
        AppendInt(path, calc.ProductCode);
    }
    if (bWithAmount) {
        path += "&Amt=";
        AppendAmount(path, calc.Amount);
    }
    return path;
}

// Each query sends only the location set since the previous one.
void ConsumeLocation(CTaxCalcImp& calc) {
    static constexpr OLECHAR szEmpty[] = {0};
    for (BSTR* pField : {&calc.City, &calc.County, &calc.State, &calc.ZIP, &calc.Address}) {
        SysFreeString(*pField);
        *pField = nullptr;
        *pField = AllocText(szEmpty, 0);
    }
    calc.ReservedSet = false;
    calc.CitySet = false;
    calc.CountySet = false;
    calc.StateSet = false;
    calc.ZIPSet = false;
    calc.AddressSet = false;
    calc.ProductCodeSet = false;
    calc.UseTax = false;
}

HEAP_TEXT Send(const std::string& path, RESPONSE_FIELD* pField = nullptr) {
    const std::string host = ReadSettingText(settingRateHost);
    // A single name without a port goes to the transport as it stands; a list (a comma) or a
    // port (a colon) is checked first. A list that does not pass fails the query as an
    // unreachable host does: a partial list would quietly send every query to fewer hosts, or
    // with a mistyped port to the wrong place.
    std::vector<std::string> hosts;
    if (host.find_first_of(",:") == std::string::npos) {
        hosts.push_back(host);
    } else {
        std::string strError;
        if (!ParseRateHosts(host, &hosts, &strError)) {
            theDebug.Printf("Error: RateHost: %s", strError.c_str());
            return HEAP_TEXT(nullptr);
        }
    }
    const char* apszHosts[nMaxRateHosts] = {};
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        apszHosts[i] = hosts[i].c_str();
    }
    return HEAP_TEXT(pfnTaxCalcFetch(szUserAgent, szReferer, apszHosts,
                                     static_cast<std::int32_t>(hosts.size()), path.c_str(),
                                     nFetchTries, pField));
}

// The key of the saved answer for the location about to be sent; empty when it has none.
std::string SavedKey(const CTaxCalcImp& calc) {
    if (calc.ZIPSet) {
        // An answer for one street address is no answer for another address of the ZIP code,
        // nor for the ZIP code: it is neither saved nor recalled.
        if (calc.AddressSet && SysStringLen(calc.Address) != 0) {
            return std::string();
        }
        // "98501-1001" and "985011001" are one ZIP+4 code.
        std::string strZip = WideToAnsi(View(calc.ZIP));
        if (IsZipOrZip4(strZip) && strZip.size() == 10) {
            strZip.erase(5, 1);
        }
        return SavedRatesKeyZIP(strZip);
    }
    if (calc.CitySet || calc.CountySet || calc.StateSet) {
        return SavedRatesKeyPlace(WideToAnsi(View(calc.City)), WideToAnsi(View(calc.County)),
                                  WideToAnsi(View(calc.State)));
    }
    return std::string();
}

// The answer's first line without its line end: what a rate line is made of.
std::string FirstLine(const char* pszAnswer) {
    std::string strLine(pszAnswer, std::strcspn(pszAnswer, "\n"));
    if (!strLine.empty() && strLine.back() == '\r') {
        strLine.pop_back();
    }
    return strLine;
}

// When every host failed: the saved answer of the location, if one is young enough, is parsed
// as if the service had just sent it. Anything else leaves the connection failure as it is.
HRESULT AnswerFromSaved(CTaxCalcImp& calc, const std::string& strKey, HRESULT hrFailed) {
    const DWORD dwDays = ReadSetting(settingOfflineDays);
    if (dwDays == 0 || strKey.empty()) {
        return hrFailed;
    }
    const std::int64_t nToday = pfnSavedRatesToday();
    const std::optional<SAVED_ANSWER> saved =
        TheSavedRates().Recall(strKey, nToday - static_cast<std::int64_t>(dwDays), nToday);
    if (!saved) {
        return hrFailed;
    }
    std::string strLine = saved->strAnswer + "\n";
    if (calc.ParseRateLine(strLine.data()) < 0) {
        theDebug.Printf("Error: the saved answer of %s does not read", strKey.c_str());
        return hrFailed;
    }
    calc.SavedDay = saved->nDay;
    theDebug.Printf("Answered from the saved rates of %s", FormatIsoDay(saved->nDay).c_str());
    return TC_S_SAVED;
}

} // namespace

std::string CTaxCalcImp::SavedRatesNotice() const {
    return SavedRatesMessage(SavedDay);
}

std::string CTaxCalcImp::PrecisionNotice() const {
    if (Precision.kind != PRECISION_KIND::Zip5LowestOf || PrecisionZIP.empty()) {
        return std::string();
    }
    char szNotice[200];
    std::snprintf(szNotice, sizeof szNotice,
                  "ZIP code %s has %u rates; the lowest is shown. Give the ZIP+4 code or the "
                  "street address for the exact one.",
                  PrecisionZIP.c_str(), static_cast<unsigned int>(Precision.nRates));
    return szNotice;
}

HRESULT CTaxCalcImp::GetTotalRate(float* pfTotalRate) {
    TotalRate = 0;
    Precision = RATE_PRECISION();
    PrecisionZIP.clear();
    try {
        if (pfTotalRate != nullptr) {
            *pfTotalRate = 0;
        } else {
            theDebug.Printf("no pfTotalRate");
        }
        StateRate = 0;
        CountyRate = 0;
        CityRate = 0;
        if (MID == 0) {
            return Error(TC_E_MERCHANT);
        }
        const std::string path = BuildPath(*this, false);
        const std::string strSavedKey = SavedKey(*this);
        const std::string strQueryZIP = ZIPSet ? WideToAnsi(View(ZIP)) : std::string();
        ConsumeLocation(*this);
        RESPONSE_FIELD precisionField;
        precisionField.pszName = szPrecisionField;
        HEAP_TEXT answer = Send(path, &precisionField);
        // The parse cuts the answer in place; the line to save is taken first.
        const bool bReached = static_cast<bool>(answer);
        const std::string strLine = bReached ? FirstLine(answer.get()) : std::string();
        HRESULT hr = HandleAnswer(*this, std::move(answer));
        if (hr >= 0 && !strSavedKey.empty() && ReadSetting(settingOfflineDays) != 0) {
            TheSavedRates().Remember(strSavedKey, {pfnSavedRatesToday(), strLine});
        } else if (!bReached) {
            // Only a failure to reach any host: an answer of the service, even "ERR", stands.
            hr = AnswerFromSaved(*this, strSavedKey, hr);
        }
        if (hr >= 0 && hr != TC_S_SAVED && precisionField.bFound) {
            // The field never touches the rates: one that does not read only leaves the
            // precision unknown.
            Precision = ReadRatePrecision(precisionField.strValue);
            if (Precision.kind == PRECISION_KIND::Unknown) {
                theDebug.Printf("Err: %s value not read", szPrecisionField);
            }
        }
        if (Precision.kind != PRECISION_KIND::Unknown) {
            const std::string strAnswerZIP = WideToAnsi(View(ZIP));
            if (IsZipOrZip4(strQueryZIP)) {
                PrecisionZIP = strQueryZIP.substr(0, 5);
            } else if (strAnswerZIP.size() == 5 && IsZipOrZip4(strAnswerZIP)) {
                PrecisionZIP = strAnswerZIP;
            }
        }
        if (hr >= 0 && pfTotalRate != nullptr) {
            *pfTotalRate = TotalRate;
        }
        return hr;
    } catch (...) {
        // An answer still held was released by its holder while the exception left the block.
        return Error(TC_E_UNKNOWN);
    }
}

// No catch-all here: an exception reaches the caller.
HRESULT CTaxCalcImp::GetTransactionID(std::int32_t* pnTID) {
    *pnTID = 0;
    if (MID == 0) {
        return Error(TC_E_MERCHANT);
    }
    // A ZIP code, or a ZIP+4 code as "985011001" or "98501-1001"; the service checks the digits.
    const unsigned nZIP = SysStringLen(ZIP);
    if (nZIP != 5 && nZIP != 9 && nZIP != 10) {
        return Error(TC_E_ZIP);
    }
    const std::string path = BuildPath(*this, true);
    ConsumeLocation(*this);
    const HRESULT hr = HandleAnswer(*this, Send(path));
    if (hr >= 0) {
        *pnTID = TID;
    }
    return hr;
}

namespace {

// Logs the failed check's line; the caller returns the failure through Error.
HRESULT ParseFailure(CTaxCalcImp& calc, int nCheck) {
    theDebug.Printf("Err#%d", nCheck);
    return calc.Error(TC_E_UNKNOWN);
}

bool StartsLikeRate(const char* psz) {
    return IsAsciiDigit(*psz) || *psz == '-';
}

// A tax rate is a percentage: a negative, infinite or larger-than-whole rate is a broken answer,
// and shown as a success it would compute a wrong (or negative) tax.
bool IsPercentage(float fRate) {
    return std::isfinite(fRate) && fRate >= 0.0f && fRate <= 100.0f;
}

} // namespace

// The answer is one line of comma-separated fields:
//   [TID=id,]combined,type,state,state-rate,county,county-rate,city,city-rate,ZIP\n
// Each field ends at the next comma from its start (a line feed before the ZIP field belongs to
// the field it falls in) and is stored as soon as it passes its check, so a failure keeps what
// was read before it. The text is cut in place.
HRESULT CTaxCalcImp::ParseRateLine(char* pszAnswer) {
    char* p = pszAnswer;
    char* pComma = std::strchr(p, ',');
    if (pComma == nullptr) {
        return ParseFailure(*this, 1);
    }
    if (std::strncmp(p, "TID=", 4) == 0) {
        const char* q = p + 4;
        if (!IsAsciiDigit(*q)) {
            return ParseFailure(*this, 2);
        }
        // An id beyond the 32-bit range is not one the service gave out: shown cut to the largest
        // value, it would name some other transaction.
        std::int32_t nTID = 0;
        for (; IsAsciiDigit(*q); ++q) {
            const int nDigit = *q - '0';
            if (nTID > (std::numeric_limits<std::int32_t>::max() - nDigit) / 10) {
                return ParseFailure(*this, 2);
            }
            nTID = nTID * 10 + nDigit;
        }
        TID = nTID;
        p = pComma + 1;
        pComma = std::strchr(p, ',');
        if (pComma == nullptr) {
            return ParseFailure(*this, 3);
        }
    }

    if (!StartsLikeRate(p)) {
        return ParseFailure(*this, 4);
    }
    *pComma = 0;
    const float fTotalRate = ReadRate(p);
    if (!IsPercentage(fTotalRate)) {
        return ParseFailure(*this, 4);
    }
    TotalRate = fTotalRate;
    p = pComma + 1;

    pComma = std::strchr(p, ',');
    if (pComma == nullptr) {
        return ParseFailure(*this, 5);
    }
    *pComma = 0;
    UseTax = std::strcmp(p, "Use") == 0;
    p = pComma + 1;

    // Three jurisdictions, each a name and a rate, stored into their own fields.
    struct JURISDICTION {
        BSTR* pName;
        float* pfRate;
        int nNameCheck;
    };
    const JURISDICTION aJurisdictions[] = {
        {&State, &StateRate, 6},
        {&County, &CountyRate, 8},
        {&City, &CityRate, 10},
    };
    for (const JURISDICTION& j : aJurisdictions) {
        pComma = std::strchr(p, ',');
        if (pComma == nullptr) {
            return ParseFailure(*this, j.nNameCheck);
        }
        *pComma = 0;
        StoreAnsi(*j.pName, p);
        p = pComma + 1;

        pComma = std::strchr(p, ',');
        if (pComma == nullptr || !StartsLikeRate(p)) {
            return ParseFailure(*this, j.nNameCheck + 1);
        }
        *pComma = 0;
        const float fRate = ReadRate(p);
        if (!IsPercentage(fRate)) {
            return ParseFailure(*this, j.nNameCheck + 1);
        }
        *j.pfRate = fRate;
        p = pComma + 1;
    }

    char* pLineEnd = std::strchr(p, '\n');
    if (pLineEnd == nullptr || !IsAsciiDigit(*p)) {
        return ParseFailure(*this, 12);
    }
    if (pLineEnd > p && pLineEnd[-1] == '\r') {
        --pLineEnd;
    }
    *pLineEnd = 0;
    StoreAnsi(ZIP, p);
    return 0;
}
