#pragma once
// A window for CLevadiDlg without a window system: it stores the controls' texts, enabled states,
// limits and focus, records every operation in order, and raises the edits' change events inside
// a text write, as a real edit control does. Tests drive the calculator's logic through it; front
// ends can use it to check their own mapping against the same expectations.

#include "app/levadi_dlg.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentab::test {

class FakeDialogWindow : public IDialogWindow {
public:
    // One recorded operation: its name ("SetText", "Enable", "Focus", "SelectAll", "Limit",
    // "MessageBox", "BeginWait", "EndWait", "OpenURL", "Separator", "MenuItem", "SetIcon",
    // "AboutBox", "DefaultSysCommand", "LoadIcon", "SetInt"), the control or command ID (0 when
    // none) and its text or number as text.
    struct Op {
        std::string name;
        int nID = 0;
        std::string text;
        bool operator==(const Op&) const = default;
    };

    FakeDialogWindow();

    // IDialogWindow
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

    // Wires the edits' change events (1004 and 1028) to the dialog's handlers.
    void Connect(CLevadiDlg& dlg);

    // The user's typing: one character at the end (refused beyond the edit's limit, as the edit
    // refuses it), one backspace, or replacing the whole text at once (select all, then type or
    // delete). Each change raises the edit's change event.
    void TypeChar(int nID, char ch);
    void TypeText(int nID, const std::string& text);
    void Backspace(int nID);
    void ReplaceAll(int nID, const std::string& text);

    // Queries.
    std::string Text(int nID) const;
    bool HasText(int nID) const { return texts.count(nID) != 0; }
    bool IsEnabled(int nID) const;
    // IDs written with SetText since operation number nFrom, in order.
    std::vector<int> TextWritesSince(std::size_t nFrom) const;
    std::vector<Op> OpsNamed(const std::string& name) const;

    // State.
    std::map<int, std::string> texts;
    std::map<int, bool> enabled; // a control never enabled or disabled counts as enabled
    std::map<int, int> limits;
    int nFocus = 0;
    std::vector<Op> ops;
    std::vector<std::string> messages;
    // Depth of the wait cursor when each message box was shown.
    std::vector<int> waitDepthAtMessage;
    int nWaitDepth = 0;
    std::vector<std::string> openedURLs;
    bool bHasSystemMenu = true;
    std::map<int, std::string> strings;
    // The system menu's appended entries; a separator is {0, ""}.
    std::vector<std::pair<unsigned, std::string>> systemMenu;
    ICON_HANDLE hBigIcon = nullptr;
    int nAboutBoxes = 0;
    std::vector<std::pair<unsigned, std::intptr_t>> defaultSysCommands;

    // Raised inside SetDlgItemText of an edit (1004, 1028), after the text has changed.
    std::function<void(int nID)> onEditChange;
    // When set, reading this control's text throws std::bad_alloc (running out of memory).
    std::optional<int> throwOnGetText;

private:
    void Record(const char* pszName, int nID, std::string text);
    void RaiseChange(int nID);
};

} // namespace zentab::test
