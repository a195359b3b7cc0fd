#include "app/win32/levadi_app.h"

#include "app/win32/levadi_wnd.h"
#include "app/win32/settings_wnd.h"

BOOL CLevadiApp::InitInstance() {
    SetRegistryKey("Quenmark");

    // A calculator that was never set up asks for its settings before it opens.
    OpenSettingsWhenNotSetUp();
    CLevadiWnd dlg;
    m_pMainWnd = &dlg;
    // However the calculator ends, even when it cannot be created, the program ends after it.
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

bool CLevadiApp::OnCmdMsg(UINT nID) {
    if (nID == ID_HELP) {
        OnHelp();
        return true;
    }
    return CWinApp::OnCmdMsg(nID);
}
