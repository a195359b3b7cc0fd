#pragma once
// The Settings dialog of the Qt front end: one labelled edit per user setting of the table, the
// password masked, checked and stored by app/setting_entry as zentabctl config set does.

#include "app/setting_entry.h"

#include <QDialog>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

class CQtSettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CQtSettingsDlg(QWidget* pParent = nullptr);

    // The rows in table order: the setting, its label and its edit.
    struct ROW {
        const SETTING_INFO* pInfo;
        QLabel* pLabel;
        QLineEdit* pEdit;
    };
    const std::vector<ROW>& Rows() const { return m_rows; }
    QLineEdit* EditOf(const SETTING_INFO& s) const;
    QPushButton* SaveButton() const { return m_pSave; }

    // Checks and stores every row; on a refusal shows the message, puts the focus on the refused
    // row and stays open.
    void Save();

private:
    std::vector<ROW> m_rows;
    QPushButton* m_pSave = nullptr;
};

// Before the calculator opens: a customer ID of 0 means the calculator was never set up, and the
// Settings dialog opens first. True when it opened.
bool OpenSettingsWhenNotSetUp();
