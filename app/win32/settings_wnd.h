#pragma once
// The Settings dialog on Win32: template IDD_SETTINGS holds the buttons; one label and one edit
// per user setting of the table are added when it opens, the label column as wide as its widest
// label in the dialog's font. Values are checked and stored by app/setting_entry, as zentabctl
// config set does, into the registry.

#include "app/setting_entry.h"
#include "app/win32/framework.h"

#include <vector>

class CSettingsWnd : public CDialog {
public:
    explicit CSettingsWnd(HWND hParent = nullptr);

    // The settings in row order: the edit of row i is IDC_SETTING_EDIT + i, its label
    // IDC_SETTING_LABEL + i.
    const std::vector<const SETTING_INFO*>& Settings() const { return m_settings; }

protected:
    BOOL OnInitDialog() override;
    // Save: checks and stores every row; on a refusal shows the message, puts the focus on the
    // refused row and stays open.
    void OnOK() override;

private:
    void Refuse(std::size_t nRow, const std::string& message);

    std::vector<const SETTING_INFO*> m_settings;
};

// Before the calculator opens: a customer ID of 0 means the calculator was never set up, and the
// Settings dialog opens first. True when it opened.
bool OpenSettingsWhenNotSetUp();
