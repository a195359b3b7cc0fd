#include "app/win32/levadi_wnd.h"

#include "app/win32/fit_text.h"
#include "app/win32/settings_wnd.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

// One font for the whole program. Being a function-local static it is made on first use and so
// destroyed at exit before the objects that were constructed earlier, the application first.
class CBannerFont {
public:
    CBannerFont() = default;
    ~CBannerFont() {
        if (m_hFont != nullptr)
            DeleteObject(m_hFont);
    }
    CBannerFont(const CBannerFont&) = delete;
    CBannerFont& operator=(const CBannerFont&) = delete;

    // 16-point Arial measured on the given device context, default weight and character set.
    HFONT Get(HDC hDC) {
        if (m_hFont == nullptr && hDC != nullptr) {
            LOGFONTA lf = {};
            lf.lfHeight = -MulDiv(160, GetDeviceCaps(hDC, LOGPIXELSY), 720);
            lf.lfCharSet = DEFAULT_CHARSET;
            lstrcpynA(lf.lfFaceName, "Arial", LF_FACESIZE);
            m_hFont = CreateFontIndirectA(&lf);
        }
        return m_hFont;
    }
    HFONT Peek() const { return m_hFont; }

private:
    HFONT m_hFont = nullptr;
};

CBannerFont& TheBannerFont() {
    static CBannerFont font;
    return font;
}

// The edits scroll their text; their tooltip shows it whole when it is wider than the edit.
constexpr int editFields[] = {IDC_ZIP, IDC_AMOUNT};

} // namespace

HFONT GetBannerFont() {
    return TheBannerFont().Peek();
}

CLevadiWnd::CLevadiWnd(HWND hParent) : CDialog(IDD_LEVADI_DIALOG, hParent), m_dlg(*this) {}

CLevadiWnd::~CLevadiWnd() {
    // The labels must be gone before their font.
    DestroyWindow();
    if (m_hLabelFont != nullptr)
        DeleteObject(m_hLabelFont);
}

std::string CLevadiWnd::GetDlgItemText(int nID) {
    HWND hCtrl = GetDlgItem(m_hWnd, nID);
    if (hCtrl == nullptr)
        return {};
    int cch = GetWindowTextLengthA(hCtrl);
    std::vector<char> buf(static_cast<size_t>(cch) + 1);
    int nGot = GetWindowTextA(hCtrl, buf.data(), cch + 1);
    return std::string(buf.data(), static_cast<size_t>(nGot > 0 ? nGot : 0));
}

void CLevadiWnd::SetDlgItemText(int nID, const std::string& text) {
    ::SetDlgItemTextA(m_hWnd, nID, text.c_str());
}

int CLevadiWnd::GetDlgItemInt(int nID) {
    return static_cast<int>(::GetDlgItemInt(m_hWnd, nID, nullptr, TRUE));
}

void CLevadiWnd::SetDlgItemInt(int nID, int nValue) {
    ::SetDlgItemInt(m_hWnd, nID, static_cast<UINT>(nValue), TRUE);
}

void CLevadiWnd::EnableDlgItem(int nID, bool bEnable) {
    if (HWND hCtrl = GetDlgItem(m_hWnd, nID); hCtrl != nullptr)
        EnableWindow(hCtrl, bEnable ? TRUE : FALSE);
}

void CLevadiWnd::SetFocusDlgItem(int nID) {
    if (HWND hCtrl = GetDlgItem(m_hWnd, nID); hCtrl != nullptr)
        SetFocus(hCtrl);
}

void CLevadiWnd::SelectAllAndScrollCaret(int nID) {
    SendDlgItemMessageA(m_hWnd, nID, EM_SETSEL, 0, -1);
    SendDlgItemMessageA(m_hWnd, nID, EM_SCROLLCARET, 0, 0);
}

void CLevadiWnd::LimitText(int nID, int nMaxChars) {
    SendDlgItemMessageA(m_hWnd, nID, EM_LIMITTEXT, static_cast<WPARAM>(nMaxChars), 0);
}

void CLevadiWnd::MessageBox(const std::string& text) {
    ::MessageBoxA(m_hWnd, text.c_str(), GetAppTitle().c_str(), MB_OK | MB_ICONEXCLAMATION);
}

void CLevadiWnd::BeginWaitCursor() {
    ::BeginWaitCursor();
}

void CLevadiWnd::EndWaitCursor() {
    ::EndWaitCursor();
}

void CLevadiWnd::OpenURL(const std::string& url) {
    ShellExecuteA(m_hWnd, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::string CLevadiWnd::LoadString(int nID) {
    char szText[256] = {};
    int cch = ::LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(nID), szText,
                            static_cast<int>(sizeof szText));
    return std::string(szText, static_cast<size_t>(cch > 0 ? cch : 0));
}

bool CLevadiWnd::HasSystemMenu() {
    return GetSystemMenu(m_hWnd, FALSE) != nullptr;
}

void CLevadiWnd::AppendSystemMenuSeparator() {
    if (HMENU hMenu = GetSystemMenu(m_hWnd, FALSE); hMenu != nullptr)
        AppendMenuA(hMenu, MF_SEPARATOR, 0, nullptr);
}

void CLevadiWnd::AppendSystemMenuItem(unsigned nCommandID, const std::string& text) {
    if (HMENU hMenu = GetSystemMenu(m_hWnd, FALSE); hMenu != nullptr)
        AppendMenuA(hMenu, MF_STRING, nCommandID, text.c_str());
}

ICON_HANDLE CLevadiWnd::LoadIcon(int nResourceID) {
    return ::LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(nResourceID));
}

void CLevadiWnd::SetBigIcon(ICON_HANDLE hIcon) {
    SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hIcon));
}

void CLevadiWnd::RunAboutBox() {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
}

bool CLevadiWnd::RunSettingsBox() {
    CSettingsWnd dlgSettings(m_hWnd);
    return dlgSettings.DoModal() == IDOK;
}

void CLevadiWnd::DefaultSysCommand(unsigned, std::intptr_t) {
    // The dialog procedure cannot call the default procedure itself (that would call it back);
    // it returns FALSE instead, and the system then processes the command.
    m_bDefaultSysCommand = true;
}

BOOL CLevadiWnd::OnInitDialog() {
    CDialog::OnInitDialog();
    SetUpFieldsThatMayNotFit();
    const BOOL bResult = m_dlg.OnInitDialog() ? TRUE : FALSE;
    // Beside About: the settings a new user must enter before the first query.
    AppendSystemMenuItem(IDM_SETTINGS, ZT_STRING_SETTINGS);
    return bResult;
}

void CLevadiWnd::SetUpFieldsThatMayNotFit() {
    if (m_hLabelFont != nullptr)
        DeleteObject(m_hLabelFont);
    m_hLabelFont = FitFixedLabels(m_hWnd);
    for (const FIT_FIELD& field : CLevadiDlg::FitFields())
        InstallElidingPaint(GetDlgItem(m_hWnd, field.nID), field.side);

    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    m_hToolTip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                                 WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    if (m_hToolTip == nullptr)
        return;
    // Wide enough for any of the texts, on as many lines as it needs.
    SendMessageA(m_hToolTip, TTM_SETMAXTIPWIDTH, 0, 400);
    // Statics without SS_NOTIFY are transparent to the mouse: their tools are areas of the
    // dialog, named by control ID. The edits get the mouse themselves.
    for (const FIT_FIELD& field : CLevadiDlg::FitFields()) {
        HWND hCtrl = GetDlgItem(m_hWnd, field.nID);
        if (hCtrl == nullptr)
            continue;
        TTTOOLINFOA ti = {};
        ti.cbSize = TTTOOLINFOA_V2_SIZE;
        ti.uFlags = TTF_SUBCLASS;
        ti.hwnd = m_hWnd;
        ti.uId = static_cast<UINT_PTR>(field.nID);
        GetWindowRect(hCtrl, &ti.rect);
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&ti.rect), 2);
        ti.lpszText = LPSTR_TEXTCALLBACKA;
        SendMessageA(m_hToolTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    }
    for (int nID : editFields) {
        HWND hCtrl = GetDlgItem(m_hWnd, nID);
        if (hCtrl == nullptr)
            continue;
        TTTOOLINFOA ti = {};
        ti.cbSize = TTTOOLINFOA_V2_SIZE;
        ti.uFlags = TTF_SUBCLASS | TTF_IDISHWND;
        ti.hwnd = m_hWnd;
        ti.uId = reinterpret_cast<UINT_PTR>(hCtrl);
        ti.lpszText = LPSTR_TEXTCALLBACKA;
        SendMessageA(m_hToolTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    }
}

void CLevadiWnd::OnToolTipText(NMHDR* pHeader) {
    // The tool's control, named by ID or by window.
    const bool bIsWindow = pHeader->code == TTN_GETDISPINFOA
                               ? (reinterpret_cast<NMTTDISPINFOA*>(pHeader)->uFlags & TTF_IDISHWND)
                               : (reinterpret_cast<NMTTDISPINFOW*>(pHeader)->uFlags & TTF_IDISHWND);
    HWND hCtrl = bIsWindow ? reinterpret_cast<HWND>(pHeader->idFrom)
                           : GetDlgItem(m_hWnd, static_cast<int>(pHeader->idFrom));
    // An empty tip is not shown: a text that fits needs none.
    m_toolTipW.clear();
    if (hCtrl != nullptr && !ControlTextFits(hCtrl))
        m_toolTipW = ControlTextW(hCtrl);
    // A combined rate that is the lowest of several rates of its ZIP code says so; the field is
    // emptied whenever a new ZIP code is typed, and the notice goes with its text.
    if (hCtrl != nullptr && hCtrl == GetDlgItem(m_hWnd, IDC_COMPUTED_RATE) &&
        GetWindowTextLengthA(hCtrl) > 0) {
        const std::string notice = m_dlg.m_taxCalc.PrecisionNotice();
        if (!notice.empty()) {
            const int cch = MultiByteToWideChar(CP_ACP, 0, notice.c_str(), -1, nullptr, 0);
            std::wstring noticeW(static_cast<size_t>(cch > 0 ? cch : 1), L'\0');
            MultiByteToWideChar(CP_ACP, 0, notice.c_str(), -1, noticeW.data(), cch);
            noticeW.resize(wcslen(noticeW.c_str()));
            m_toolTipW += m_toolTipW.empty() ? L"" : L"\r\n";
            m_toolTipW += noticeW;
        }
    }
    if (pHeader->code == TTN_GETDISPINFOA) {
        const int cb =
            WideCharToMultiByte(CP_ACP, 0, m_toolTipW.c_str(), -1, nullptr, 0, nullptr, nullptr);
        m_toolTipA.assign(static_cast<size_t>(cb > 0 ? cb : 1), '\0');
        WideCharToMultiByte(CP_ACP, 0, m_toolTipW.c_str(), -1, m_toolTipA.data(), cb, nullptr,
                            nullptr);
        auto* pInfo = reinterpret_cast<NMTTDISPINFOA*>(pHeader);
        pInfo->hinst = nullptr;
        pInfo->lpszText = m_toolTipA.data();
    } else {
        auto* pInfo = reinterpret_cast<NMTTDISPINFOW*>(pHeader);
        pInfo->hinst = nullptr;
        pInfo->lpszText = m_toolTipW.data();
    }
}

void CLevadiWnd::OnOK() {
    // Calculate; the dialog stays open.
    m_dlg.OnOK();
}

void CLevadiWnd::OnPaint() {
    PAINTSTRUCT ps;
    HDC hDC = BeginPaint(m_hWnd, &ps);
    SendMessageA(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hDC), 0);
    RECT rc;
    GetClientRect(m_hWnd, &rc);
    int x = 0;
    int y = 0;
    CLevadiDlg::IconPosition(rc.right - rc.left, rc.bottom - rc.top, GetSystemMetrics(SM_CXICON),
                             GetSystemMetrics(SM_CYICON), &x, &y);
    DrawIcon(hDC, x, y, static_cast<HICON>(m_dlg.m_hIcon));
    EndPaint(m_hWnd, &ps);
}

INT_PTR CLevadiWnd::OnCtlColorStatic(HDC hDC, HWND hCtrl, WPARAM wParam, LPARAM lParam) {
    // The system's choice of brush (and colours) first; the banner only gets its font on top.
    auto nBrush = static_cast<INT_PTR>(DefWindowProcA(m_hWnd, WM_CTLCOLORSTATIC, wParam, lParam));
    if (CLevadiDlg::WantsBannerFont(true, GetDlgCtrlID(hCtrl))) {
        HFONT hFont = GetBannerFont();
        if (hFont == nullptr) {
            HDC hClientDC = GetDC(m_hWnd);
            hFont = TheBannerFont().Get(hClientDC);
            ReleaseDC(m_hWnd, hClientDC);
        }
        if (hFont != nullptr) {
            SelectObject(hDC, hFont);
            // Where the static selects its own font after this message, only its own font
            // counts: give it the banner font too, and draw it again with it.
            if (reinterpret_cast<HFONT>(SendMessageA(hCtrl, WM_GETFONT, 0, 0)) != hFont) {
                SendMessageA(hCtrl, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), FALSE);
                InvalidateRect(hCtrl, nullptr, TRUE);
            }
        }
    }
    return nBrush;
}

bool CLevadiWnd::OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, INT_PTR* pResult) {
    switch (uMsg) {
    case WM_SYSCOMMAND:
        m_bDefaultSysCommand = false;
        m_dlg.OnSysCommand(static_cast<unsigned>(wParam), static_cast<std::intptr_t>(lParam));
        *pResult = TRUE;
        return !m_bDefaultSysCommand;
    case WM_PAINT:
        if (!IsIconic(m_hWnd))
            return false;
        OnPaint();
        *pResult = TRUE;
        return true;
    case WM_QUERYDRAGICON:
        *pResult = reinterpret_cast<INT_PTR>(m_dlg.m_hIcon);
        return true;
    case WM_NOTIFY: {
        auto* pHeader = reinterpret_cast<NMHDR*>(lParam);
        if (pHeader->hwndFrom != m_hToolTip ||
            (pHeader->code != TTN_GETDISPINFOA && pHeader->code != TTN_GETDISPINFOW))
            return CDialog::OnMessage(uMsg, wParam, lParam, pResult);
        OnToolTipText(pHeader);
        *pResult = TRUE;
        return true;
    }
    case WM_CTLCOLORSTATIC:
        *pResult = OnCtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam),
                                    wParam, lParam);
        return true;
    case WM_COMMAND: {
        int nID = LOWORD(wParam);
        int nCode = HIWORD(wParam);
        if (nID == IDC_ZIP && nCode == EN_CHANGE) {
            m_dlg.OnChangeZip();
        } else if (nID == IDC_ACCOUNT_LOGIN && nCode == BN_CLICKED) {
            m_dlg.OnAccountLogin();
        } else if (nID == IDC_AMOUNT && nCode == EN_CHANGE) {
            m_dlg.OnChangeAmount();
        } else {
            return CDialog::OnMessage(uMsg, wParam, lParam, pResult);
        }
        *pResult = TRUE;
        return true;
    }
    default:
        return CDialog::OnMessage(uMsg, wParam, lParam, pResult);
    }
}
