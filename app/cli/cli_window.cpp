// The terminal's window: a store of control texts in front of the calculator's logic.

#include "app/cli/cli_window.h"

#include "app/cli/open_url.h"

namespace zentab {

std::string CCliWindow::GetDlgItemText(int nID) {
    const auto it = m_texts.find(nID);
    return it == m_texts.end() ? std::string() : it->second;
}

void CCliWindow::SetDlgItemText(int nID, const std::string& text) {
    m_texts[nID] = text;
    // An edit raises its change event inside the write; Calculate's write-back of the ZIP code
    // relies on the dialog ignoring it.
    if (m_pDlg == nullptr) {
        return;
    }
    if (nID == IDC_ZIP) {
        m_pDlg->OnChangeZip();
    } else if (nID == IDC_AMOUNT) {
        m_pDlg->OnChangeAmount();
    }
}

int CCliWindow::GetDlgItemInt(int nID) {
    return DlgTextToInt(GetDlgItemText(nID));
}

void CCliWindow::SetDlgItemInt(int nID, int nValue) {
    SetDlgItemText(nID, std::to_string(nValue));
}

void CCliWindow::EnableDlgItem(int nID, bool bEnable) {
    m_enabled[nID] = bEnable;
}

bool CCliWindow::IsEnabled(int nID) const {
    const auto it = m_enabled.find(nID);
    return it == m_enabled.end() || it->second;
}

void CCliWindow::OpenURL(const std::string& url) {
    m_urls.push_back(url);
    m_bURLOpened = OpenURLWithDesktop(url);
}

std::string CCliWindow::LoadString(int nID) {
    return nID == IDS_ABOUTBOX ? std::string(ZT_STRING_ABOUTBOX) : std::string();
}

} // namespace zentab
