#pragma once
// CTaxCalcImp, the client of the rate service: builds the request path, sends it through
// HttpFetch and parses the one-line answer. Every outcome is a 32-bit result code.

#include "support/platform.h"

#include <cstdint>
#include <string>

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

    HRESULT Error(HRESULT hr);
    HRESULT ParseRateLine(char* pszAnswer);
    // What the user is told after TC_S_SAVED, with the date of the saved answer.
    std::string SavedRatesNotice() const;

    BSTR ReservedText = nullptr;
    BSTR City = nullptr;
    BSTR County = nullptr;
    BSTR State = nullptr;
    BSTR ZIP = nullptr;
    BSTR Password = nullptr;
    bool ReservedSet = false;
    bool CitySet = false;
    bool CountySet = false;
    bool StateSet = false;
    bool ZIPSet = false;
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
};
