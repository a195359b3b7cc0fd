#include "app/win32/framework.h"

namespace {

CWinApp* s_pApp = nullptr;
int s_nWaitCursorCount = 0;
HCURSOR s_hcurRestore = nullptr;

// The Help command goes to the application's command map, as the framework routes ID_HELP; false
// when nothing there handles it.
bool RouteHelp(INT_PTR* pResult) {
    if (CWinApp* pApp = GetApp(); pApp != nullptr && pApp->OnCmdMsg(ID_HELP)) {
        *pResult = TRUE;
        return true;
    }
    return false;
}

} // namespace

CWinApp::CWinApp() {
    s_pApp = this;
}

CWinApp::~CWinApp() {
    if (s_pApp == this)
        s_pApp = nullptr;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

bool CWinApp::OnCmdMsg(UINT) {
    return false;
}

// No help file ships with the program; the Help command shows the About box, which says whom to
// contact.
void CWinApp::OnHelp() {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
}

void CWinApp::SetRegistryKey(const char* pszRegistryKey) {
    m_strRegistryKey = pszRegistryKey != nullptr ? pszRegistryKey : "";
}

CWinApp* GetApp() {
    return s_pApp;
}

std::string GetAppTitle() {
    char szPath[MAX_PATH + 1] = {};
    DWORD cch = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    std::string strName(szPath, cch);
    std::string::size_type nSlash = strName.find_last_of("\\/:");
    if (nSlash != std::string::npos)
        strName.erase(0, nSlash + 1);
    std::string::size_type nDot = strName.rfind('.');
    if (nDot != std::string::npos && nDot > 0)
        strName.erase(nDot);
    return strName;
}

int RunApplication() {
    CWinApp* pApp = GetApp();
    if (pApp == nullptr)
        return 1;
    // InitInstance's answer would choose whether a message loop runs next. This layer has no loop:
    // every program of ours does its work inside InitInstance, so either answer ends the program
    // through ExitInstance.
    pApp->InitInstance();
    return pApp->ExitInstance();
}

void BeginWaitCursor() {
    if (s_nWaitCursorCount++ == 0)
        s_hcurRestore = SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

void EndWaitCursor() {
    if (s_nWaitCursorCount == 0)
        return;
    if (--s_nWaitCursorCount == 0)
        SetCursor(s_hcurRestore != nullptr ? s_hcurRestore : LoadCursor(nullptr, IDC_ARROW));
}

bool IsWaitCursorShown() {
    return s_nWaitCursorCount > 0;
}

CDialog::CDialog(UINT nIDTemplate, HWND hParent) : m_nIDTemplate(nIDTemplate), m_hParent(hParent) {}

CDialog::~CDialog() {
    // A modeless dialog still open when its object goes: do not leave a window pointing at it.
    if (m_hWnd != nullptr)
        DestroyWindow();
}

HWND CDialog::OwnerWindow() const {
    if (m_hParent != nullptr)
        return m_hParent;
    CWinApp* pApp = GetApp();
    if (pApp != nullptr && pApp->m_pMainWnd != nullptr && pApp->m_pMainWnd != this)
        return pApp->m_pMainWnd->GetSafeHwnd();
    return nullptr;
}

INT_PTR CDialog::DoModal() {
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nIDTemplate),
                           OwnerWindow(), &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

bool CDialog::Create(HWND hParent) {
    if (hParent != nullptr)
        m_hParent = hParent;
    HWND hWnd =
        CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nIDTemplate),
                           OwnerWindow(), &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    return hWnd != nullptr;
}

void CDialog::DestroyWindow() {
    if (m_hWnd != nullptr) {
        HWND hWnd = m_hWnd;
        ::DestroyWindow(hWnd);
        m_hWnd = nullptr;
    }
}

void CDialog::EndDialog(int nResult) {
    if (m_hWnd != nullptr)
        ::EndDialog(m_hWnd, nResult);
}

void CDialog::CenterWindow(HWND hAlternateOwner) {
    RECT rcDlg;
    if (!GetWindowRect(m_hWnd, &rcDlg))
        return;
    RECT rcArea;
    HWND hCenter = hAlternateOwner;
    if (hCenter != nullptr && (!IsWindowVisible(hCenter) || IsIconic(hCenter)))
        hCenter = nullptr;
    if (hCenter != nullptr) {
        GetWindowRect(hCenter, &rcArea);
    } else if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &rcArea, 0)) {
        rcArea = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    int cx = rcDlg.right - rcDlg.left;
    int cy = rcDlg.bottom - rcDlg.top;
    int x = (rcArea.left + rcArea.right) / 2 - cx / 2;
    int y = (rcArea.top + rcArea.bottom) / 2 - cy / 2;
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CDialog::OnInitDialog() {
    CenterWindow(OwnerWindow());
    return TRUE;
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

bool CDialog::OnMessage(UINT uMsg, WPARAM wParam, LPARAM, INT_PTR* pResult) {
    if (uMsg == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            *pResult = TRUE;
            return true;
        case IDCANCEL:
            OnCancel();
            *pResult = TRUE;
            return true;
        case ID_HELP:
            return RouteHelp(pResult);
        default:
            return false;
        }
    }
    if (uMsg == WM_HELP) {
        // F1: the same Help command.
        return RouteHelp(pResult);
    }
    if (uMsg == WM_SETCURSOR && IsWaitCursorShown()) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, TRUE);
        *pResult = TRUE;
        return true;
    }
    return false;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_INITDIALOG) {
        auto* pDlg = reinterpret_cast<CDialog*>(lParam);
        SetWindowLongPtrA(hWnd, DWLP_USER, lParam);
        pDlg->m_hWnd = hWnd;
        return pDlg->OnInitDialog();
    }
    auto* pDlg = reinterpret_cast<CDialog*>(GetWindowLongPtrA(hWnd, DWLP_USER));
    if (pDlg == nullptr)
        return FALSE; // messages sent before WM_INITDIALOG (WM_SETFONT and the like)
    INT_PTR nResult = FALSE;
    bool bHandled = pDlg->OnMessage(uMsg, wParam, lParam, &nResult);
    if (uMsg == WM_NCDESTROY) {
        SetWindowLongPtrA(hWnd, DWLP_USER, 0);
        pDlg->m_hWnd = nullptr;
    }
    return bHandled ? nResult : FALSE;
}
