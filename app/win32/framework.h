#pragma once
// A thin application framework of our own over plain Win32: an application object that runs one
// modal dialog from InitInstance, and a dialog class that dispatches messages to virtual handlers.

#include "app/resource.h"
#include "support/platform.h"

#include <string>

class CDialog;

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Routes a command that no window handled; true when the application handled it.
    virtual bool OnCmdMsg(UINT nID);
    virtual void OnHelp();

    // Only records the name: our settings store has a key of its own.
    void SetRegistryKey(const char* pszRegistryKey);

    std::string m_strRegistryKey;
    CDialog* m_pMainWnd = nullptr;
};

// The one application object, or null when none exists (the tests run without one).
CWinApp* GetApp();
// The program file's name without folder and extension: the caption of every message box.
std::string GetAppTitle();
// The program's entry: InitInstance, then ExitInstance, whose code it returns. There is no
// message loop between them.
int RunApplication();

// The wait cursor: shown from the first Begin until the matching End, nested calls counted.
void BeginWaitCursor();
void EndWaitCursor();
bool IsWaitCursorShown();

class CDialog {
public:
    explicit CDialog(UINT nIDTemplate, HWND hParent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog modally. Without a parent the application's main window owns it. Returns
    // the value passed to EndDialog, or -1 when the dialog cannot be created.
    INT_PTR DoModal();
    // Creates the dialog without a modal loop, for a caller that pumps messages itself.
    bool Create(HWND hParent = nullptr);
    void DestroyWindow();
    void EndDialog(int nResult);
    HWND GetSafeHwnd() const { return m_hWnd; }
    void CenterWindow(HWND hAlternateOwner);

protected:
    // The default centres the dialog on its owner (on the screen when it has none) and returns
    // TRUE, so that the system puts the focus on the first tab stop.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // Called for every message but WM_INITDIALOG. Returns true when the message was handled, with
    // the dialog procedure's result in *pResult; false gives it the system's default processing.
    virtual bool OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, INT_PTR* pResult);

    HWND m_hWnd = nullptr;
    UINT m_nIDTemplate;
    HWND m_hParent;

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    HWND OwnerWindow() const;
};

// The About box, template 100; the default OK and Cancel handling end it.
class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(HWND hParent = nullptr) : CDialog(IDD_ABOUTBOX, hParent) {}
};
