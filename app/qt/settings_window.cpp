#include "app/qt/settings_window.h"

#include "app/qt/levadi_window.h"
#include "app/resource.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CQtSettingsDlg::CQtSettingsDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    // The calculator's font when it opens from the calculator, so that both windows read alike.
    setFont(pParent != nullptr ? pParent->font() : DialogFont());
    setWindowTitle(QStringLiteral(ZT_SETTINGS_CAPTION));
    setWindowIcon(ProgramIcon());

    auto* pForm = new QFormLayout;
    // Labels keep their whole width; the edits take what is left.
    pForm->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    pForm->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    int nRow = 0;
    for (const SETTING_INFO* pInfo : UserSettings()) {
        auto* pEdit = new QLineEdit(this);
        pEdit->setObjectName(QStringLiteral("IDC_%1").arg(IDC_SETTING_EDIT + nRow));
        pEdit->setText(QStringFromAnsi(SettingEditText(*pInfo)));
        if (pInfo->type == SETTING_TYPE::SECRET) {
            pEdit->setEchoMode(QLineEdit::Password);
            pEdit->setPlaceholderText(QStringLiteral(ZT_SETTINGS_PWD_HINT));
        }
        // The table's description says what the setting is for; its marks of code go.
        QString description = QString::fromUtf8(pInfo->pszDescription);
        description.remove(QLatin1Char('`'));
        pEdit->setToolTip(description);
        auto* pLabel =
            new QLabel(QStringLiteral("%1:").arg(QString::fromUtf8(pInfo->pszName)), this);
        pLabel->setObjectName(QStringLiteral("IDC_%1").arg(IDC_SETTING_LABEL + nRow));
        pLabel->setTextFormat(Qt::PlainText);
        pLabel->setBuddy(pEdit);
        pLabel->setToolTip(description);
        pForm->addRow(pLabel, pEdit);
        m_rows.push_back({pInfo, pLabel, pEdit});
        ++nRow;
    }
    // Wide enough for a list of a few host names.
    if (!m_rows.empty()) {
        m_rows.front().pEdit->setMinimumWidth(m_rows.front().pEdit->fontMetrics().horizontalAdvance(
            QStringLiteral("rates1.example.com,rates2.example.com")));
    }

    auto* pButtons = new QDialogButtonBox(this);
    m_pSave = pButtons->addButton(QStringLiteral(ZT_BUTTON_SAVE), QDialogButtonBox::AcceptRole);
    m_pSave->setObjectName(QStringLiteral("IDC_%1").arg(IDOK));
    m_pSave->setDefault(true);
    QPushButton* pCancel =
        pButtons->addButton(QStringLiteral(ZT_BUTTON_CANCEL), QDialogButtonBox::RejectRole);
    pCancel->setObjectName(QStringLiteral("IDC_%1").arg(IDCANCEL));
    for (QPushButton* pButton : {m_pSave, pCancel}) {
        pButton->setStyle(FocusStyle());
    }
    connect(m_pSave, &QPushButton::clicked, this, &CQtSettingsDlg::Save);
    connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pForm);
    pLayout->addWidget(pButtons);
    pLayout->setSizeConstraint(QLayout::SetFixedSize);
    if (!m_rows.empty()) {
        m_rows.front().pEdit->setFocus(Qt::OtherFocusReason);
    }
}

QLineEdit* CQtSettingsDlg::EditOf(const SETTING_INFO& s) const {
    for (const ROW& row : m_rows) {
        if (row.pInfo == &s) {
            return row.pEdit;
        }
    }
    return nullptr;
}

void CQtSettingsDlg::Save() {
    std::vector<SETTING_ENTRY> entries;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const QString text = m_rows[i].pEdit->text();
        std::string strAnsi = AnsiFromQString(text);
        // A character Windows-1252 lacks would be stored as another one; for the password that
        // would silently send another password, for a host name it would name another host.
        if (QStringFromAnsi(strAnsi) != text) {
            ShowMessageBox(this, QStringFromAnsi(SettingNotAnsiError(*m_rows[i].pInfo)));
            m_rows[i].pEdit->setFocus(Qt::OtherFocusReason);
            m_rows[i].pEdit->selectAll();
            return;
        }
        entries.push_back({m_rows[i].pInfo, std::move(strAnsi)});
    }
    const SETTINGS_SAVE result = SaveSettingEntries(entries);
    if (!result.bSaved) {
        ShowMessageBox(this, QStringFromAnsi(result.strMessage));
        if (result.nRow < m_rows.size()) {
            m_rows[result.nRow].pEdit->setFocus(Qt::OtherFocusReason);
            m_rows[result.nRow].pEdit->selectAll();
        }
        return;
    }
    accept();
}

bool OpenSettingsWhenNotSetUp() {
    if (ReadSetting(settingMID) != 0) {
        return false;
    }
    CQtSettingsDlg dlg;
    dlg.exec();
    return true;
}
