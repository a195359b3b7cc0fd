// The calculator's handlers. Every window operation goes through IDialogWindow; the order of the
// writes is part of the behaviour (front ends repaint in that order and tests check it).

#include "app/levadi_dlg.h"

#include "support/debug.h"
#include "support/number_text.h"
#include "support/setting_table.h"
#include "support/tax_cents.h"
#include "support/text.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

const char szEmpty[] = "";

std::string TextOf(BSTR bstr) {
    // A null text from the query object is written to its control as the empty text.
    if (bstr == nullptr) {
        return std::string();
    }
    return WideToAnsi(WideStringView(bstr, SysStringLen(bstr)));
}

// The amount as atof reads it (leading white space, an optional sign, digits with an optional
// decimal point, an optional exponent, up to the first character that does not fit), without the
// process's locale, which a GUI toolkit may have changed. An amount beyond the double range could
// not be shown either, and reads as 0, which clears the amounts.
double AmountFromText(const std::string& text) {
    bool bOutOfRange = false;
    const double dValue = ReadLeadingDouble(text, NUMBER_LEAD::SPACE_AND_SIGN, &bOutOfRange);
    return bOutOfRange ? 0.0 : dValue;
}

// RAII for the wait cursor, so that it ends however Calculate ends.
class WaitCursor {
public:
    explicit WaitCursor(IDialogWindow& wnd) : m_wnd(wnd) { m_wnd.BeginWaitCursor(); }
    ~WaitCursor() {
        try {
            m_wnd.EndWaitCursor();
        } catch (...) {
        }
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    IDialogWindow& m_wnd;
};

// Holds m_bWritingBack true while the answer is written back, and false again however that ends.
class WritingBack {
public:
    explicit WritingBack(bool& bFlag) : m_bFlag(bFlag) { m_bFlag = true; }
    ~WritingBack() { m_bFlag = false; }
    WritingBack(const WritingBack&) = delete;
    WritingBack& operator=(const WritingBack&) = delete;

private:
    bool& m_bFlag;
};

} // namespace

CLevadiDlg::CLevadiDlg(IDialogWindow& wnd) : m_wnd(wnd) {
    m_hIcon = wnd.LoadIcon(IDR_MAINFRAME);
}

std::string CLevadiDlg::AccountURL(const std::string& accountHost, std::uint32_t nMID) {
    // A host name with a NUL would be cut at it and could name another site.
    if (accountHost.find('\0') != std::string::npos) {
        return std::string();
    }
    char szURL[80];
    const int nLen = std::snprintf(szURL, sizeof(szURL), "http://%s/m.cgi?MID=%u&Login",
                                   accountHost.c_str(), static_cast<unsigned>(nMID));
    // A cut-off URL would open some other host's page; rather open nothing.
    if (nLen < 0 || static_cast<std::size_t>(nLen) >= sizeof(szURL)) {
        return std::string();
    }
    return std::string(szURL, static_cast<std::size_t>(nLen));
}

bool CLevadiDlg::WantsBannerFont(bool bStaticControl, int nCtrlID) {
    return bStaticControl && nCtrlID == IDC_BANNER;
}

// Amounts, rates and the customer ID keep their last digits, the ones that line up with the other
// amounts, and lose their first; names keep their start and lose their end.
std::span<const FIT_FIELD> CLevadiDlg::FitFields() {
    static constexpr FIT_FIELD fitFields[] = {
        {IDC_COMPUTED_RATE, ElideSide::Start},
        {IDC_TOTAL_TAX, ElideSide::Start},
        {IDC_CITY, ElideSide::End},
        {IDC_CITY_RATE, ElideSide::Start},
        {IDC_CITY_TAX, ElideSide::Start},
        {IDC_COUNTY, ElideSide::End},
        {IDC_COUNTY_RATE, ElideSide::Start},
        {IDC_COUNTY_TAX, ElideSide::Start},
        {IDC_STATE, ElideSide::End},
        {IDC_STATE_RATE, ElideSide::Start},
        {IDC_STATE_TAX, ElideSide::Start},
        {IDC_CUSTOMER_ID, ElideSide::Start},
    };
    return fitFields;
}

std::optional<ElideSide> CLevadiDlg::ElideSideOf(int nCtrlID) {
    for (const FIT_FIELD& field : FitFields()) {
        if (field.nID == nCtrlID) {
            return field.side;
        }
    }
    return std::nullopt;
}

void CLevadiDlg::IconPosition(int nClientWidth, int nClientHeight, int cxIcon, int cyIcon, int* px,
                              int* py) {
    // C++ division truncates toward zero, as the centring rule wants for small clients too.
    *px = (nClientWidth - cxIcon + 1) / 2;
    *py = (nClientHeight - cyIcon + 1) / 2;
}

bool CLevadiDlg::OnInitDialog() {
    try {
        if (m_wnd.HasSystemMenu()) {
            const std::string about = m_wnd.LoadString(IDS_ABOUTBOX);
            if (!about.empty()) {
                m_wnd.AppendSystemMenuSeparator();
                m_wnd.AppendSystemMenuItem(IDM_ABOUTBOX, about);
            }
        }
        m_wnd.SetBigIcon(m_hIcon);

        ShowCustomerID(false);

        m_wnd.LimitText(IDC_ZIP, 5);
        m_wnd.LimitText(IDC_AMOUNT, 7);
        m_wnd.SetDlgItemText(IDC_COMPUTED_RATE, szEmpty);
        m_wnd.EnableDlgItem(IDOK, false);
        m_wnd.SetFocusDlgItem(IDC_ZIP);
    } catch (...) {
        // Out of memory while setting up: the dialog opens with what was done.
    }
    // The focus has been set.
    return false;
}

void CLevadiDlg::ShowCustomerID(bool bClearWhenUnset) {
    const DWORD dwMID = ReadSetting(settingMID);
    if (dwMID != 0) {
        // A stored value of 2^31 or more shows as a negative number.
        m_wnd.SetDlgItemInt(IDC_CUSTOMER_ID, static_cast<int>(dwMID));
    } else if (bClearWhenUnset) {
        m_wnd.SetDlgItemText(IDC_CUSTOMER_ID, szEmpty);
    }
}

void CLevadiDlg::OnSysCommand(unsigned nID, std::intptr_t lParam) {
    try {
        if ((nID & 0xFFF0u) == IDM_ABOUTBOX) {
            m_wnd.RunAboutBox();
        } else if ((nID & 0xFFF0u) == IDM_SETTINGS) {
            // The next query reads the customer ID from its control, the rest from the store.
            if (m_wnd.RunSettingsBox()) {
                ShowCustomerID(true);
            }
        } else {
            m_wnd.DefaultSysCommand(nID, lParam);
        }
    } catch (...) {
    }
}

void CLevadiDlg::OnChangeZip() {
    // Calculate's own write of the answer's ZIP code raises this change inside the write.
    if (m_bWritingBack) {
        return;
    }
    try {
        const std::string zip = m_wnd.GetDlgItemText(IDC_ZIP);
        if (!zip.empty()) {
            for (int nID : {IDC_COMPUTED_RATE, IDC_CITY, IDC_COUNTY, IDC_STATE, IDC_CITY_RATE,
                            IDC_COUNTY_RATE, IDC_STATE_RATE}) {
                m_wnd.SetDlgItemText(nID, szEmpty);
            }
        }
        m_wnd.EnableDlgItem(IDOK, zip.size() == 5);
    } catch (...) {
    }
}

void CLevadiDlg::OnChangeAmount() {
    try {
        ApplyAmount();
    } catch (...) {
    }
}

void CLevadiDlg::ApplyAmount() {
    const double dAmount = AmountFromText(m_wnd.GetDlgItemText(IDC_AMOUNT));

    std::optional<std::int64_t> nCityCents, nCountyCents, nStateCents;
    if (dAmount > 0.005) {
        nCityCents = TaxCents(dAmount, m_taxCalc.CityRate);
        nCountyCents = TaxCents(dAmount, m_taxCalc.CountyRate);
        nStateCents = TaxCents(dAmount, m_taxCalc.StateRate);
    }
    if (!nCityCents || !nCountyCents || !nStateCents) {
        for (int nID : {IDC_TOTAL_TAX, IDC_CITY_TAX, IDC_COUNTY_TAX, IDC_STATE_TAX}) {
            m_wnd.SetDlgItemText(nID, szEmpty);
        }
        return;
    }

    const double dCity = static_cast<double>(*nCityCents) / 100.0;
    const double dCounty = static_cast<double>(*nCountyCents) / 100.0;
    const double dState = static_cast<double>(*nStateCents) / 100.0;
    // Always the sum of the three amounts shown.
    const double dTotal = dState + (dCity + dCounty);

    // 64-bit cents need more than the 14 characters that 32-bit cents could reach.
    char szText[40];
    const std::pair<int, double> aFields[] = {
        {IDC_TOTAL_TAX, dTotal},
        {IDC_CITY_TAX, dCity},
        {IDC_COUNTY_TAX, dCounty},
        {IDC_STATE_TAX, dState},
    };
    for (const auto& [nID, dValue] : aFields) {
        std::snprintf(szText, sizeof(szText), "$%.2f ", dValue);
        m_wnd.SetDlgItemText(nID, szText);
    }
}

void CLevadiDlg::OnOK() {
    try {
        m_wnd.SetDlgItemText(IDC_COMPUTED_RATE, szEmpty);
        WaitCursor wait(m_wnd);
        try {
            Calculate();
        } catch (...) {
            // Out of memory while passing the texts to the query object or writing the results:
            // the query's own catch-all gives the same code, so the user sees the same message.
            m_hrLastResult = TC_E_UNKNOWN;
            m_wnd.MessageBox(ResultMessage(TC_E_UNKNOWN));
        }
        m_wnd.SetFocusDlgItem(IDC_ZIP);
        m_wnd.SelectAllAndScrollCaret(IDC_ZIP);
    } catch (...) {
        // No exception reaches the front end; the wait cursor has ended with its holder.
    }
}

void CLevadiDlg::Calculate() {
    // The customer ID as the dialog shows it, and its decimal text as the password.
    const int nMID = m_wnd.GetDlgItemInt(IDC_CUSTOMER_ID);
    m_taxCalc.SetMID(nMID);
    char szPassword[16];
    std::snprintf(szPassword, sizeof(szPassword), "%d", nMID);
    m_taxCalc.SetPassword(AnsiToWide(szPassword).c_str());

    const std::string zip = m_wnd.GetDlgItemText(IDC_ZIP);
    if (!zip.empty()) {
        m_taxCalc.SetZIP(AnsiToWide(zip).c_str());
        m_wnd.SetDlgItemText(IDC_CITY, szEmpty);
        m_wnd.SetDlgItemText(IDC_COUNTY, szEmpty);
        m_wnd.SetDlgItemText(IDC_STATE, szEmpty);
    } else {
        const std::string city = m_wnd.GetDlgItemText(IDC_CITY);
        const std::string county = m_wnd.GetDlgItemText(IDC_COUNTY);
        const std::string state = m_wnd.GetDlgItemText(IDC_STATE);
        m_taxCalc.SetCity(AnsiToWide(city).c_str());
        m_taxCalc.SetCounty(AnsiToWide(county).c_str());
        m_taxCalc.SetState(AnsiToWide(state).c_str());
    }

    float fTotalRate = 0.0f;
    const HRESULT hr = m_taxCalc.GetTotalRate(&fTotalRate);
    m_hrLastResult = hr;
    if (hr < 0) {
        m_wnd.MessageBox(ResultMessage(hr));
        return;
    }

    // The rate text may need more than the 12 bytes of the usual range (see FormatRate).
    char szLine[96];
    std::snprintf(szLine, sizeof(szLine), "Computed %s Tax: %s", m_taxCalc.UseTax ? "Use" : "Sales",
                  FormatRate(fTotalRate));
    m_wnd.SetDlgItemText(IDC_COMPUTED_RATE, szLine);
    // FormatRate's buffer is overwritten by the next call: each text goes out before the next.
    m_wnd.SetDlgItemText(IDC_CITY_RATE, FormatRate(m_taxCalc.CityRate));
    m_wnd.SetDlgItemText(IDC_COUNTY_RATE, FormatRate(m_taxCalc.CountyRate));
    m_wnd.SetDlgItemText(IDC_STATE_RATE, FormatRate(m_taxCalc.StateRate));

    ApplyAmount();

    WritingBack writing(m_bWritingBack);
    m_wnd.SetDlgItemText(IDC_CITY, TextOf(m_taxCalc.City));
    m_wnd.SetDlgItemText(IDC_COUNTY, TextOf(m_taxCalc.County));
    m_wnd.SetDlgItemText(IDC_STATE, TextOf(m_taxCalc.State));
    m_wnd.SetDlgItemText(IDC_ZIP, TextOf(m_taxCalc.ZIP));

    // No host answered, and the rates shown are a saved answer of an earlier day: the user is
    // told which day, after the figures are in place, instead of "Can't connect".
    if (hr == TC_S_SAVED) {
        m_wnd.MessageBox(m_taxCalc.SavedRatesNotice());
    }
}

void CLevadiDlg::OnAccountLogin() {
    try {
        // From the settings store, not from the control: the button works even when 1000 is empty.
        const DWORD dwMID = ReadSetting(settingMID);
        const std::string host = ReadSettingText(settingAccountHost);
        const std::string url = AccountURL(host, dwMID);
        if (url.empty()) {
            theDebug.Printf("Error: AccountHost too long for the account URL");
            return;
        }
        m_wnd.OpenURL(url);
    } catch (...) {
    }
}
