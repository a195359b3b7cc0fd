#pragma once
// The calculator's window on Win32: dialog template 102 driven by the logic class CLevadiDlg.
// This class only maps control IDs to the dialog's items and forwards messages to the logic's
// handlers; the calculator's rules live in CLevadiDlg alone.

#include "app/levadi_dlg.h"
#include "app/win32/framework.h"

class CLevadiWnd : public CDialog, public IDialogWindow {
public:
    explicit CLevadiWnd(HWND hParent = nullptr);
    ~CLevadiWnd() override;

    // IDialogWindow. Several of these names are macros of <windows.h>; the header that declares
    // the interface includes it first, so declaration and override are renamed alike.
    std::string GetDlgItemText(int nID) override;
    void SetDlgItemText(int nID, const std::string& text) override;
    int GetDlgItemInt(int nID) override;
    void SetDlgItemInt(int nID, int nValue) override;
    void EnableDlgItem(int nID, bool bEnable) override;
    void SetFocusDlgItem(int nID) override;
    void SelectAllAndScrollCaret(int nID) override;
    void LimitText(int nID, int nMaxChars) override;
    void MessageBox(const std::string& text) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void OpenURL(const std::string& url) override;
    std::string LoadString(int nID) override;
    bool HasSystemMenu() override;
    void AppendSystemMenuSeparator() override;
    void AppendSystemMenuItem(unsigned nCommandID, const std::string& text) override;
    ICON_HANDLE LoadIcon(int nResourceID) override;
    void SetBigIcon(ICON_HANDLE hIcon) override;
    void RunAboutBox() override;
    void DefaultSysCommand(unsigned nID, std::intptr_t lParam) override;
    bool RunSettingsBox() override;

    CLevadiDlg m_dlg;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    bool OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, INT_PTR* pResult) override;

private:
    void OnPaint();
    INT_PTR OnCtlColorStatic(HDC hDC, HWND hCtrl, WPARAM wParam, LPARAM lParam);
    // The fields whose texts come from a query or the user: a text that does not fit is drawn
    // shortened with an ellipsis, and its tooltip shows it whole.
    void SetUpFieldsThatMayNotFit();
    void OnToolTipText(NMHDR* pHeader);

    bool m_bDefaultSysCommand = false;
    HWND m_hToolTip = nullptr;
    // The fixed labels' font when the dialog's font is too wide for them; deleted with the window.
    HFONT m_hLabelFont = nullptr;
    std::string m_toolTipA;
    std::wstring m_toolTipW;
};

// The banner's 16-point font: made on the first colour request of the banner and kept until the
// program ends; null until then or while it cannot be made. The banner is also given it as its
// own font, since some static controls select their own font after asking for the colours.
HFONT GetBannerFont();
