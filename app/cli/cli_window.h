#pragma once
// The terminal's window for the calculator: it holds the controls' texts as the dialog would,
// raises the edits' change events inside a write as an edit control does, keeps the message box's
// text for the caller to print, and opens URLs with the desktop's handler.

#include "app/levadi_dlg.h"

#include <map>
#include <string>
#include <vector>

namespace zentab {

class CCliWindow : public IDialogWindow {
public:
    explicit CCliWindow(CLevadiDlg* pDlg = nullptr) : m_pDlg(pDlg) {}
    void Attach(CLevadiDlg* pDlg) { m_pDlg = pDlg; }

    std::string GetDlgItemText(int nID) override;
    void SetDlgItemText(int nID, const std::string& text) override;
    int GetDlgItemInt(int nID) override;
    void SetDlgItemInt(int nID, int nValue) override;
    void EnableDlgItem(int nID, bool bEnable) override;
    void SetFocusDlgItem(int) override {}
    void SelectAllAndScrollCaret(int) override {}
    void LimitText(int, int) override {}
    void MessageBox(const std::string& text) override { m_messages.push_back(text); }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void OpenURL(const std::string& url) override;
    std::string LoadString(int nID) override;
    bool HasSystemMenu() override { return false; }
    void AppendSystemMenuSeparator() override {}
    void AppendSystemMenuItem(unsigned, const std::string&) override {}
    ICON_HANDLE LoadIcon(int) override { return nullptr; }
    void SetBigIcon(ICON_HANDLE) override {}
    void RunAboutBox() override {}
    void DefaultSysCommand(unsigned, std::intptr_t) override {}

    bool IsEnabled(int nID) const;
    const std::vector<std::string>& messages() const { return m_messages; }
    // URLs the calculator asked to open, and whether the desktop's handler took each.
    const std::vector<std::string>& urls() const { return m_urls; }
    bool urlOpened() const { return m_bURLOpened; }

private:
    CLevadiDlg* m_pDlg;
    std::map<int, std::string> m_texts;
    std::map<int, bool> m_enabled;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_urls;
    bool m_bURLOpened = false;
};

} // namespace zentab
