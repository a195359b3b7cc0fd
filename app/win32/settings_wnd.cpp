#include "app/win32/settings_wnd.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

namespace {

// The layout in dialog units: margins, one row per setting, the edits' width, the gap between
// label and edit. The buttons of the template move below the last row.
constexpr int nMargin = 7;
constexpr int nRowHeight = 12;
constexpr int nRowStep = 17;
constexpr int nEditWidth = 150;
constexpr int nGap = 6;
constexpr int nButtonGap = 10;

RECT DluRect(HWND hDlg, int x, int y, int cx, int cy) {
    RECT rc = {x, y, x + cx, y + cy};
    MapDialogRect(hDlg, &rc);
    return rc;
}

// The width of a label text in the dialog's font, in pixels.
int TextWidth(HWND hDlg, const std::string& text) {
    HDC hDC = GetDC(hDlg);
    if (hDC == nullptr)
        return 0;
    auto hFont = reinterpret_cast<HFONT>(SendMessageA(hDlg, WM_GETFONT, 0, 0));
    HGDIOBJ hOld = hFont != nullptr ? SelectObject(hDC, hFont) : nullptr;
    SIZE size = {};
    GetTextExtentPoint32A(hDC, text.c_str(), static_cast<int>(text.size()), &size);
    if (hOld != nullptr)
        SelectObject(hDC, hOld);
    ReleaseDC(hDlg, hDC);
    return size.cx;
}

// The edit's text in the ANSI code page; false when a character of it has no place there (it
// would be stored as another one).
bool EditTextAnsi(HWND hEdit, std::string* pText) {
    const int cch = GetWindowTextLengthW(hEdit);
    std::wstring wide(static_cast<size_t>(cch) + 1, L'\0');
    const int nGot = GetWindowTextW(hEdit, wide.data(), cch + 1);
    wide.resize(static_cast<size_t>(nGot > 0 ? nGot : 0));
    pText->clear();
    if (wide.empty())
        return true;
    BOOL bDefaultUsed = FALSE;
    const int cb =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, &bDefaultUsed);
    if (cb <= 0)
        return false;
    pText->assign(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()),
                        pText->data(), cb, nullptr, &bDefaultUsed);
    return !bDefaultUsed;
}

} // namespace

CSettingsWnd::CSettingsWnd(HWND hParent)
    : CDialog(IDD_SETTINGS, hParent), m_settings(UserSettings()) {}

BOOL CSettingsWnd::OnInitDialog() {
    const auto hFont = static_cast<WPARAM>(SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
    HINSTANCE hInstance = GetModuleHandleA(nullptr);

    // The label column takes the widest label whole, so that no name is ever cut.
    std::vector<std::string> labels;
    int cxLabels = 0;
    for (const SETTING_INFO* pInfo : m_settings) {
        labels.push_back(std::string(pInfo->pszName) + ":");
        cxLabels = std::max(cxLabels, TextWidth(m_hWnd, labels.back()));
    }
    const RECT rcMargin = DluRect(m_hWnd, nMargin, nMargin, nGap, 0);
    const int xLabel = rcMargin.left;
    const int xEdit = xLabel + cxLabels + (rcMargin.right - rcMargin.left);

    HWND hPrev = nullptr;
    for (size_t i = 0; i < m_settings.size(); ++i) {
        const SETTING_INFO& s = *m_settings[i];
        const int nRow = static_cast<int>(i);
        const RECT rcRow = DluRect(m_hWnd, 0, nMargin + nRow * nRowStep, nEditWidth, nRowHeight);
        HWND hLabel =
            CreateWindowExA(0, "STATIC", labels[i].c_str(),
                            WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, xLabel,
                            rcRow.top, cxLabels, rcRow.bottom - rcRow.top, m_hWnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SETTING_LABEL + nRow)),
                            hInstance, nullptr);
        DWORD dwEditStyle = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
        if (s.type == SETTING_TYPE::SECRET)
            dwEditStyle |= ES_PASSWORD;
        HWND hEdit = CreateWindowExA(
            WS_EX_CLIENTEDGE, "EDIT", SettingEditText(s).c_str(), dwEditStyle, xEdit, rcRow.top,
            rcRow.right - rcRow.left, rcRow.bottom - rcRow.top, m_hWnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SETTING_EDIT + nRow)), hInstance,
            nullptr);
        for (HWND hCtrl : {hLabel, hEdit}) {
            if (hCtrl != nullptr)
                SendMessageA(hCtrl, WM_SETFONT, hFont, FALSE);
        }
        if (hEdit == nullptr)
            continue;
        if (s.type == SETTING_TYPE::SECRET)
            SendMessageW(hEdit, EM_SETCUEBANNER, TRUE,
                         reinterpret_cast<LPARAM>(L"" ZT_SETTINGS_PWD_HINT));
        // Tab order is window order: every edit before the buttons of the template.
        SetWindowPos(hEdit, hPrev != nullptr ? hPrev : HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        if (hLabel != nullptr)
            SetWindowPos(hLabel, hEdit, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        hPrev = hLabel != nullptr ? hLabel : hEdit;
    }

    // The buttons go below the rows, right-aligned under the edits; the dialog wraps them all.
    const int nRows = static_cast<int>(m_settings.size());
    const RECT rcButtons =
        DluRect(m_hWnd, 0, nMargin + nRows * nRowStep + nButtonGap - nRowStep + nRowHeight, 50, 14);
    const RECT rcEdge = DluRect(m_hWnd, 0, 0, nMargin, nMargin);
    const RECT rcFirstEdit = DluRect(m_hWnd, 0, 0, nEditWidth, 0);
    const int xRight = xEdit + (rcFirstEdit.right - rcFirstEdit.left);
    const int cxButton = rcButtons.right - rcButtons.left;
    const int cyButton = rcButtons.bottom - rcButtons.top;
    const RECT rcButtonGap = DluRect(m_hWnd, 0, 0, 4, 0);
    const int cxButtonGap = rcButtonGap.right - rcButtonGap.left;
    const int aButtons[] = {IDOK, IDCANCEL};
    int x = xRight - 2 * cxButton - cxButtonGap;
    for (int nID : aButtons) {
        if (HWND hButton = GetDlgItem(m_hWnd, nID); hButton != nullptr)
            SetWindowPos(hButton, nullptr, x, rcButtons.top, cxButton, cyButton,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        x += cxButton + cxButtonGap;
    }
    RECT rcClient = {0, 0, xRight + (rcEdge.right - rcEdge.left),
                     rcButtons.bottom + (rcEdge.bottom - rcEdge.top)};
    const DWORD dwStyle = static_cast<DWORD>(GetWindowLongPtrA(m_hWnd, GWL_STYLE));
    const DWORD dwExStyle = static_cast<DWORD>(GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE));
    AdjustWindowRectEx(&rcClient, dwStyle, FALSE, dwExStyle);
    SetWindowPos(m_hWnd, nullptr, 0, 0, rcClient.right - rcClient.left,
                 rcClient.bottom - rcClient.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // Opened before the calculator, it is the program's only window: it gets the taskbar entry
    // and the program's icon, so that it can be found behind other windows.
    if (GetWindow(m_hWnd, GW_OWNER) == nullptr) {
        SetWindowLongPtrA(m_hWnd, GWL_EXSTYLE,
                          GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE) | WS_EX_APPWINDOW);
        HICON hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(IDR_MAINFRAME));
        SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(hIcon));
    }
    CDialog::OnInitDialog();
    if (HWND hFirst = GetDlgItem(m_hWnd, IDC_SETTING_EDIT); hFirst != nullptr) {
        SetFocus(hFirst);
        SendMessageA(hFirst, EM_SETSEL, 0, -1);
        return FALSE;
    }
    return TRUE;
}

void CSettingsWnd::Refuse(std::size_t nRow, const std::string& message) {
    ::MessageBoxA(m_hWnd, message.c_str(), GetAppTitle().c_str(), MB_OK | MB_ICONEXCLAMATION);
    if (HWND hEdit = GetDlgItem(m_hWnd, IDC_SETTING_EDIT + static_cast<int>(nRow));
        hEdit != nullptr) {
        SetFocus(hEdit);
        SendMessageA(hEdit, EM_SETSEL, 0, -1);
    }
}

void CSettingsWnd::OnOK() {
    std::vector<SETTING_ENTRY> entries;
    for (size_t i = 0; i < m_settings.size(); ++i) {
        const SETTING_INFO& s = *m_settings[i];
        std::string text;
        HWND hEdit = GetDlgItem(m_hWnd, IDC_SETTING_EDIT + static_cast<int>(i));
        if (hEdit != nullptr && !EditTextAnsi(hEdit, &text)) {
            // Stored, such a character would become another one: another password, another host.
            Refuse(i, SettingNotAnsiError(s));
            return;
        }
        entries.push_back({&s, text});
    }
    const SETTINGS_SAVE result = SaveSettingEntries(entries);
    if (!result.bSaved) {
        Refuse(result.nRow, result.strMessage);
        return;
    }
    EndDialog(IDOK);
}

bool OpenSettingsWhenNotSetUp() {
    if (ReadSetting(settingMID) != 0)
        return false;
    CSettingsWnd dlg;
    dlg.DoModal();
    return true;
}
