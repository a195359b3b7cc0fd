// The recording window of the calculator tests.

#include "tests/common/fake_dialog_window.h"

#include <new>

namespace zentab::test {

namespace {

// Stands in for icon resource 128; only its identity matters.
int nFakeIcon = 128;

bool IsEdit(int nID) {
    return nID == IDC_ZIP || nID == IDC_AMOUNT;
}

} // namespace

FakeDialogWindow::FakeDialogWindow() {
    strings[IDS_ABOUTBOX] = ZT_STRING_ABOUTBOX;
}

void FakeDialogWindow::Record(const char* pszName, int nID, std::string text) {
    ops.push_back(Op{pszName, nID, std::move(text)});
}

void FakeDialogWindow::RaiseChange(int nID) {
    if (IsEdit(nID) && onEditChange) {
        onEditChange(nID);
    }
}

std::string FakeDialogWindow::GetDlgItemText(int nID) {
    if (throwOnGetText && *throwOnGetText == nID) {
        throw std::bad_alloc();
    }
    return Text(nID);
}

void FakeDialogWindow::SetDlgItemText(int nID, const std::string& text) {
    Record("SetText", nID, text);
    texts[nID] = text;
    RaiseChange(nID);
}

int FakeDialogWindow::GetDlgItemInt(int nID) {
    return DlgTextToInt(GetDlgItemText(nID));
}

void FakeDialogWindow::SetDlgItemInt(int nID, int nValue) {
    Record("SetInt", nID, std::to_string(nValue));
    texts[nID] = std::to_string(nValue);
    RaiseChange(nID);
}

void FakeDialogWindow::EnableDlgItem(int nID, bool bEnable) {
    Record("Enable", nID, bEnable ? "1" : "0");
    enabled[nID] = bEnable;
}

void FakeDialogWindow::SetFocusDlgItem(int nID) {
    Record("Focus", nID, "");
    nFocus = nID;
}

void FakeDialogWindow::SelectAllAndScrollCaret(int nID) {
    Record("SelectAll", nID, "");
}

void FakeDialogWindow::LimitText(int nID, int nMaxChars) {
    Record("Limit", nID, std::to_string(nMaxChars));
    limits[nID] = nMaxChars;
}

void FakeDialogWindow::MessageBox(const std::string& text) {
    Record("MessageBox", 0, text);
    messages.push_back(text);
    waitDepthAtMessage.push_back(nWaitDepth);
}

void FakeDialogWindow::BeginWaitCursor() {
    Record("BeginWait", 0, "");
    ++nWaitDepth;
}

void FakeDialogWindow::EndWaitCursor() {
    Record("EndWait", 0, "");
    --nWaitDepth;
}

void FakeDialogWindow::OpenURL(const std::string& url) {
    Record("OpenURL", 0, url);
    openedURLs.push_back(url);
}

std::string FakeDialogWindow::LoadString(int nID) {
    const auto it = strings.find(nID);
    return it == strings.end() ? std::string() : it->second;
}

bool FakeDialogWindow::HasSystemMenu() {
    return bHasSystemMenu;
}

void FakeDialogWindow::AppendSystemMenuSeparator() {
    Record("Separator", 0, "");
    systemMenu.emplace_back(0u, std::string());
}

void FakeDialogWindow::AppendSystemMenuItem(unsigned nCommandID, const std::string& text) {
    Record("MenuItem", static_cast<int>(nCommandID), text);
    systemMenu.emplace_back(nCommandID, text);
}

ICON_HANDLE FakeDialogWindow::LoadIcon(int nResourceID) {
    Record("LoadIcon", nResourceID, "");
    return nResourceID == IDR_MAINFRAME ? static_cast<ICON_HANDLE>(&nFakeIcon) : nullptr;
}

void FakeDialogWindow::SetBigIcon(ICON_HANDLE hIcon) {
    Record("SetIcon", 0, "");
    hBigIcon = hIcon;
}

void FakeDialogWindow::RunAboutBox() {
    Record("AboutBox", 0, "");
    ++nAboutBoxes;
}

void FakeDialogWindow::DefaultSysCommand(unsigned nID, std::intptr_t lParam) {
    Record("DefaultSysCommand", static_cast<int>(nID), std::to_string(lParam));
    defaultSysCommands.emplace_back(nID, lParam);
}

void FakeDialogWindow::Connect(CLevadiDlg& dlg) {
    onEditChange = [&dlg](int nID) {
        if (nID == IDC_ZIP) {
            dlg.OnChangeZip();
        } else if (nID == IDC_AMOUNT) {
            dlg.OnChangeAmount();
        }
    };
}

void FakeDialogWindow::TypeChar(int nID, char ch) {
    const auto limit = limits.find(nID);
    std::string& text = texts[nID];
    if (limit != limits.end() && static_cast<int>(text.size()) >= limit->second) {
        return;
    }
    text.push_back(ch);
    RaiseChange(nID);
}

void FakeDialogWindow::TypeText(int nID, const std::string& text) {
    for (char ch : text) {
        TypeChar(nID, ch);
    }
}

void FakeDialogWindow::Backspace(int nID) {
    std::string& text = texts[nID];
    if (text.empty()) {
        return;
    }
    text.pop_back();
    RaiseChange(nID);
}

void FakeDialogWindow::ReplaceAll(int nID, const std::string& text) {
    texts[nID] = text;
    RaiseChange(nID);
}

std::string FakeDialogWindow::Text(int nID) const {
    const auto it = texts.find(nID);
    return it == texts.end() ? std::string() : it->second;
}

bool FakeDialogWindow::IsEnabled(int nID) const {
    const auto it = enabled.find(nID);
    return it == enabled.end() || it->second;
}

std::vector<int> FakeDialogWindow::TextWritesSince(std::size_t nFrom) const {
    std::vector<int> ids;
    for (std::size_t i = nFrom; i < ops.size(); ++i) {
        if (ops[i].name == "SetText") {
            ids.push_back(ops[i].nID);
        }
    }
    return ids;
}

std::vector<FakeDialogWindow::Op> FakeDialogWindow::OpsNamed(const std::string& name) const {
    std::vector<Op> found;
    for (const Op& op : ops) {
        if (op.name == name) {
            found.push_back(op);
        }
    }
    return found;
}

} // namespace zentab::test
