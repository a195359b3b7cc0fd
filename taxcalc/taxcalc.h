#pragma once
// CTaxCalcImp, the client of the rate service: builds the request path, sends it through
// HttpFetch and parses the one-line answer. Every outcome is a 32-bit result code.

#include "support/platform.h"

#include <cstdint>
#include <string>
#include <string_view>

// Result codes of the query object (0 is success; negative is failure).
inline constexpr HRESULT TC_E_MERCHANT = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT TC_E_UNKNOWN = static_cast<HRESULT>(0x80040201u);
inline constexpr HRESULT TC_E_STATE = static_cast<HRESULT>(0x80040202u);
inline constexpr HRESULT TC_E_CITY = static_cast<HRESULT>(0x80040203u);
inline constexpr HRESULT TC_E_ZIP = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT TC_E_CONNECT = static_cast<HRESULT>(0x80040205u);
inline constexpr HRESULT TC_E_STARTUP = static_cast<HRESULT>(0x8004020Bu);
// Success, from the saved rates: every rate host failed, and the rates shown are those the service
// gave for the place on SavedDay (see taxcalc/saved_rates.h).
inline constexpr HRESULT TC_S_SAVED = static_cast<HRESULT>(0x00040206u);

// How precisely the service placed the query, as its answer's X-Rate-Precision header says: by the
// street address, by the ZIP+4 code, by the 5-digit ZIP code, or by a 5-digit ZIP code that has
// several rates of which the lowest was answered. Unknown when the service said nothing (a
// service from before the field) or something this client does not read.
enum class PRECISION_KIND { Unknown, Address, Zip4, Zip5, Zip5LowestOf };

struct RATE_PRECISION {
    PRECISION_KIND kind = PRECISION_KIND::Unknown;
    std::uint32_t nRates = 0; // with Zip5LowestOf: how many distinct rates the ZIP code has
    bool operator==(const RATE_PRECISION&) const = default;
};

inline constexpr char szPrecisionField[] = "X-Rate-Precision";
// A ZIP code spans a handful of taxing jurisdictions; a count beyond this is not a real one.
inline constexpr std::uint32_t nMaxRatesInZIP = 999;

// Reads the field's value: "address", "zip4", "zip5" or "zip5-lowest-of-N" with N from 2 to
// nMaxRatesInZIP in plain decimal digits, any letter case, blanks around it. Anything else reads
// as unknown.
RATE_PRECISION ReadRatePrecision(std::string_view value);
// The value's own spelling ("zip5-lowest-of-3"); empty for unknown.
std::string RatePrecisionText(const RATE_PRECISION& precision);
// A ZIP code as the service takes it: five digits, optionally followed by the four of ZIP+4
// written as "-1234" or directly.
bool IsZipOrZip4(std::string_view zip);

// No base class and no virtual destructor: the owner destroys it as a member, and nothing
// derives from it (final).
class CTaxCalcImp final {
public:
    CTaxCalcImp() = default;
    ~CTaxCalcImp();
    CTaxCalcImp(const CTaxCalcImp&) = delete;
    CTaxCalcImp& operator=(const CTaxCalcImp&) = delete;

    // The interface, in slot order. The text setters copy their argument (a null text leaves the
    // field null) and throw std::bad_alloc when the copy cannot be made.
    virtual HRESULT SetMID(std::int32_t nMID);
    virtual HRESULT SetPassword(const OLECHAR* pszPassword);
    virtual HRESULT SetReservedText(const OLECHAR* pszText);
    virtual HRESULT SetCity(const OLECHAR* pszCity);
    virtual HRESULT SetCounty(const OLECHAR* pszCounty);
    virtual HRESULT SetState(const OLECHAR* pszState);
    virtual HRESULT SetZIP(const OLECHAR* pszZIP);
    virtual HRESULT GetTotalRate(float* pfTotalRate);
    virtual HRESULT GetTransactionID(std::int32_t* pnTID);

    // The street line of the next query, sent with its ZIP code (not with a city, county and
    // state), then consumed with the location. Not part of the interface above.
    HRESULT SetAddress(const OLECHAR* pszAddress);

    HRESULT Error(HRESULT hr);
    HRESULT ParseRateLine(char* pszAnswer);
    // What the user is told after TC_S_SAVED, with the date of the saved answer.
    std::string SavedRatesNotice() const;
    // What the user is told when the last answer was the lowest of several rates of its ZIP code;
    // empty for any other answer.
    std::string PrecisionNotice() const;

    BSTR ReservedText = nullptr;
    BSTR City = nullptr;
    BSTR County = nullptr;
    BSTR State = nullptr;
    BSTR ZIP = nullptr;
    BSTR Password = nullptr;
    BSTR Address = nullptr;
    bool ReservedSet = false;
    bool CitySet = false;
    bool CountySet = false;
    bool StateSet = false;
    bool ZIPSet = false;
    bool AddressSet = false;
    bool ProductCodeSet = false;
    bool UseTax = false;
    float Amount = 0;
    float TotalRate = 0;
    float StateRate = 0;
    float CountyRate = 0;
    float CityRate = 0;
    std::int32_t MID = 0;
    std::int32_t TID = 0;
    std::int32_t ProductCode = 0;
    // The day (since 1970-01-01) of the saved answer behind the last TC_S_SAVED.
    std::int64_t SavedDay = 0;
    // The precision of the last rate answer from the service (unknown after a failure and for
    // saved rates), and the 5-digit ZIP code it was for (empty when it had none).
    RATE_PRECISION Precision;
    std::string PrecisionZIP;
};
