// The Settings dialog of the Qt calculator: its rows come from the setting table, a refused value
// shows the words zentabctl config set uses and stores nothing, Save writes the settings file, the
// calculator shows the new customer ID, and a calculator that was never set up opens it first.

#include "tests/qt/qt_test_support.h"

#include "app/qt/levadi_window.h"
#include "app/qt/settings_window.h"
#include "app/resource.h"
#include "app/setting_entry.h"
#include "support/settings.h"
#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zentab::test {
namespace {

// What zentabctl config set says about a value, standard error included.
std::string ZentabctlConfigSet(const std::string& name, const std::string& value) {
    // The shell only joins the two outputs; the name and value are arguments, never parsed.
    return RunChild("/bin/sh",
                    {"-c", "exec \"$0\" config set \"$1\" \"$2\" 2>&1", ZENTABCTL_BIN, name, value})
        .strOut;
}

class QtSettingsTest : public IsolatedTest {
protected:
    // The settings file as the store wrote it; empty before the first write.
    std::string SettingsFileText() const {
        std::ifstream file(settingsFile(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static void Enter(CQtSettingsDlg& dlg, const SETTING_INFO& s, const QString& text) {
        QLineEdit* pEdit = dlg.EditOf(s);
        ASSERT_NE(pEdit, nullptr) << s.pszName;
        pEdit->clear();
        // The test's key simulation knows ASCII keys only; other characters come as a paste.
        bool bAscii = true;
        for (QChar ch : text) {
            bAscii = bAscii && ch.unicode() < 0x80;
        }
        if (bAscii) {
            QTest::keyClicks(pEdit, text);
        } else {
            pEdit->insert(text);
        }
    }
    // Presses Save and returns the message box it showed, if any.
    static SEEN_MESSAGE_BOX Save(CQtSettingsDlg& dlg) {
        SEEN_MESSAGE_BOX seen;
        // A Save that shows no box leaves the watcher waiting; it stops here.
        CloseNextMessageBox(&seen);
        QTest::mouseClick(dlg.SaveButton(), Qt::LeftButton);
        StopWatchingModals();
        return seen;
    }
};

TEST_F(QtSettingsTest, ShowsTheUserSettingsOfTheTableWithTheirStoredValues) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueRatePort, 8081));
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "a.example,b.example:81"));
    ASSERT_TRUE(SetSettingSecret(szSectionZentab, szValuePwd, "hunter2"));
    CQtSettingsDlg dlg;

    std::vector<std::string> names;
    for (const CQtSettingsDlg::ROW& row : dlg.Rows()) {
        names.push_back(row.pInfo->pszName);
        EXPECT_EQ(row.pLabel->text().toStdString(), std::string(row.pInfo->pszName) + ":");
        EXPECT_EQ(row.pLabel->buddy(), row.pEdit);
    }
    std::vector<std::string> userNames;
    for (const SETTING_INFO* pInfo : UserSettings()) {
        userNames.push_back(pInfo->pszName);
    }
    EXPECT_EQ(names, userNames);
    // At least the settings a new user needs.
    for (const char* pszName : {"MID", "Pwd", "RateHost", "RatePort", "AccountHost",
                                "ConnectTimeoutMS", "ReceiveTimeoutMS"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), pszName), names.end()) << pszName;
    }

    EXPECT_EQ(dlg.EditOf(settingRatePort)->text(), QStringLiteral("8081"));
    EXPECT_EQ(dlg.EditOf(settingRateHost)->text(), QStringLiteral("a.example,b.example:81"));
    EXPECT_EQ(dlg.EditOf(settingAccountHost)->text(), QStringLiteral("localhost"));
    EXPECT_EQ(dlg.EditOf(settingConnectTimeoutMS)->text(), QStringLiteral("3000"));
    EXPECT_EQ(dlg.EditOf(settingMID)->text(), QStringLiteral("0"));
    // The password is masked and never shown, not even masked.
    QLineEdit* pPwd = dlg.EditOf(settingPwd);
    EXPECT_EQ(pPwd->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(pPwd->text().isEmpty());
    EXPECT_EQ(pPwd->placeholderText(), QStringLiteral(ZT_SETTINGS_PWD_HINT));
}

TEST_F(QtSettingsTest, RefusedValuesShowZentabctlsMessageAndStoreNothing) {
    struct ROW {
        const SETTING_INFO* pInfo;
        const char* pszValue;
    };
    const ROW rows[] = {
        {&settingRatePort, "0"},           {&settingRatePort, "65536"},
        {&settingRatePort, "80a"},         {&settingMID, "-5"},
        {&settingMID, "4294967296"},       {&settingConnectTimeoutMS, "600001"},
        {&settingReceiveTimeoutMS, " 10"}, {&settingRateHost, "a.example,,b.example"},
        {&settingRateHost, "a.example:0"}, {&settingRateHost, "bad host"},
        {&settingAccountHost, ""},
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(std::string(row.pInfo->pszName) + "=" + row.pszValue);
        CQtSettingsDlg dlg;
        dlg.show();
        const std::string before = SettingsFileText();
        // A good value in another row is not stored either while one row is refused.
        Enter(dlg, settingAccountHost, QStringLiteral("accounts.example"));
        Enter(dlg, *row.pInfo, QString::fromLatin1(row.pszValue));
        const SEEN_MESSAGE_BOX seen = Save(dlg);
        ASSERT_TRUE(seen.bSeen);
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.title, QStringLiteral("qt_settings_test"));
        // The very words of zentabctl, which refuses the same value.
        const std::string cli = ZentabctlConfigSet(row.pInfo->pszName, row.pszValue);
        EXPECT_NE(cli.find("zentabctl: " + seen.text.toStdString() + " (see"), std::string::npos)
            << "dialog: " << seen.text.toStdString() << "\nzentabctl: " << cli;
        EXPECT_EQ(SettingsFileText(), before);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(dlg.focusWidget(), dlg.EditOf(*row.pInfo));
    }
}

TEST_F(QtSettingsTest, SaveWritesTheSettingsFile) {
    CQtSettingsDlg dlg;
    dlg.show();
    Enter(dlg, settingMID, QStringLiteral("4000000000"));
    Enter(dlg, settingRateHost, QStringLiteral("rates.example, backup.example:8081"));
    Enter(dlg, settingRatePort, QStringLiteral("8080"));
    Enter(dlg, settingReceiveTimeoutMS, QStringLiteral("0"));
    Enter(dlg, settingPwd, QStringLiteral("s3cret \u00e9")); // é is Windows-1252 0xE9
    const SEEN_MESSAGE_BOX seen = Save(dlg);
    EXPECT_FALSE(seen.bSeen) << seen.text.toStdString();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    const std::string file = SettingsFileText();
    EXPECT_NE(file.find("\"MID\"=dword:ee6b2800"), std::string::npos) << file;
    EXPECT_NE(file.find("\"RatePort\"=dword:00001f90"), std::string::npos) << file;
    EXPECT_NE(file.find("\"ReceiveTimeoutMS\"=dword:00000000"), std::string::npos) << file;
    EXPECT_NE(file.find("\"RateHost\"=\"rates.example, backup.example:8081\""), std::string::npos)
        << file;
    std::string strPwd;
    ASSERT_TRUE(GetSettingSecret(szSectionZentab, szValuePwd, &strPwd));
    EXPECT_EQ(strPwd, "s3cret \xE9");
    // As the transport reads them.
    EXPECT_EQ(ReadSetting(settingMID), 4000000000u);
    EXPECT_EQ(ReadSetting(settingReceiveTimeoutMS), settingReceiveTimeoutMS.dwDefault);
}

TEST_F(QtSettingsTest, AnEmptyPasswordKeepsTheStoredOne) {
    ASSERT_TRUE(SetSettingSecret(szSectionZentab, szValuePwd, "kept"));
    CQtSettingsDlg dlg;
    dlg.show();
    Enter(dlg, settingMID, QStringLiteral("12345"));
    EXPECT_FALSE(Save(dlg).bSeen);
    std::string strPwd;
    ASSERT_TRUE(GetSettingSecret(szSectionZentab, szValuePwd, &strPwd));
    EXPECT_EQ(strPwd, "kept");
    EXPECT_EQ(ReadSetting(settingMID), 12345u);
}

TEST_F(QtSettingsTest, CharactersOutsideWindows1252AreRefused) {
    ASSERT_TRUE(SetSettingSecret(szSectionZentab, szValuePwd, "kept"));
    struct ROW {
        const SETTING_INFO* pInfo;
        QString text;
    };
    const ROW rows[] = {
        {&settingPwd, QStringLiteral("pass\u03A9word")},          // Greek capital omega
        {&settingAccountHost, QStringLiteral("h\u0131.example")}, // dotless i
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.pInfo->pszName);
        CQtSettingsDlg dlg;
        dlg.show();
        const std::string before = SettingsFileText();
        Enter(dlg, *row.pInfo, row.text);
        const SEEN_MESSAGE_BOX seen = Save(dlg);
        ASSERT_TRUE(seen.bSeen);
        EXPECT_EQ(seen.text.toStdString(), SettingNotAnsiError(*row.pInfo));
        EXPECT_EQ(SettingsFileText(), before);
        EXPECT_EQ(dlg.focusWidget(), dlg.EditOf(*row.pInfo));
    }
}

TEST_F(QtSettingsTest, CancelStoresNothing) {
    CQtSettingsDlg dlg;
    dlg.show();
    const std::string before = SettingsFileText();
    Enter(dlg, settingMID, QStringLiteral("777"));
    QPushButton* pCancel = dlg.findChild<QPushButton*>(QStringLiteral("IDC_%1").arg(IDCANCEL));
    ASSERT_NE(pCancel, nullptr);
    QTest::mouseClick(pCancel, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(SettingsFileText(), before);
    EXPECT_EQ(ReadSetting(settingMID), 0u);
}

// Opens the calculator's context menu and picks the entry with the text.
void PickFromContextMenu(CQtLevadiDlg& dlg, const QString& entry) {
    QTimer::singleShot(50, [entry] {
        auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(pMenu, nullptr);
        for (QAction* pAction : pMenu->actions()) {
            if (pAction->text() == entry) {
                pMenu->setActiveAction(pAction);
                QTest::keyClick(pMenu, Qt::Key_Return);
                return;
            }
        }
        pMenu->close();
        FAIL() << "no entry " << entry.toStdString() << " in the context menu";
    });
    const QPoint at(150, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, dlg.mapToGlobal(at));
    QApplication::sendEvent(&dlg, &event);
}

TEST_F(QtSettingsTest, TheContextMenuOpensSettingsAndTheCalculatorShowsTheNewCustomerID) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 111));
    CQtLevadiDlg dlg;
    dlg.show();
    EXPECT_EQ(LabelText(dlg, IDC_CUSTOMER_ID), "111");
    // Settings comes right after About.
    ASSERT_EQ(dlg.MenuItems().size(), 3u);
    EXPECT_EQ(dlg.MenuItems()[1].first, static_cast<unsigned>(IDM_ABOUTBOX));
    EXPECT_EQ(dlg.MenuItems()[2].first, static_cast<unsigned>(IDM_SETTINGS));
    EXPECT_EQ(dlg.MenuItems()[2].second, QStringLiteral(ZT_STRING_SETTINGS));

    struct ROW {
        const char* pszMID;
        bool bSave;
        const char* pszShown;
    };
    const ROW rows[] = {
        {"2147483648", true, "-2147483648"}, // shown signed, as at start-up
        {"999", false, "-2147483648"},       // cancelled: as before
        {"0", true, ""},                     // no customer ID: the field is empty again
    };
    for (const ROW& row : rows) {
        SCOPED_TRACE(row.pszMID);
        bool bSettings = false;
        HandleNextModal([&](QWidget* pModal) {
            auto* pSettings = qobject_cast<CQtSettingsDlg*>(pModal);
            bSettings = pSettings != nullptr;
            if (pSettings == nullptr) {
                pModal->close();
                return;
            }
            // It opens over the calculator, in the calculator's font.
            EXPECT_EQ(pSettings->parentWidget(), &dlg);
            EXPECT_EQ(pSettings->font(), dlg.font());
            Enter(*pSettings, settingMID, QString::fromLatin1(row.pszMID));
            if (row.bSave) {
                QTest::mouseClick(pSettings->SaveButton(), Qt::LeftButton);
            } else {
                pSettings->reject();
            }
        });
        PickFromContextMenu(dlg, QStringLiteral(ZT_STRING_SETTINGS));
        EXPECT_TRUE(bSettings);
        EXPECT_EQ(LabelText(dlg, IDC_CUSTOMER_ID), row.pszShown);
    }
}

TEST_F(QtSettingsTest, OpensFirstOnlyWhenTheCalculatorWasNeverSetUp) {
    bool bSettings = false;
    HandleNextModal([&](QWidget* pModal) {
        auto* pSettings = qobject_cast<CQtSettingsDlg*>(pModal);
        bSettings = pSettings != nullptr;
        if (pSettings == nullptr) {
            pModal->close();
            return;
        }
        EXPECT_EQ(pSettings->focusWidget(), pSettings->EditOf(settingMID));
        Enter(*pSettings, settingMID, QStringLiteral("12345"));
        QTest::mouseClick(pSettings->SaveButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(OpenSettingsWhenNotSetUp());
    EXPECT_TRUE(bSettings);
    // The calculator that opens next shows the customer ID just entered.
    CQtLevadiDlg dlg;
    EXPECT_EQ(LabelText(dlg, IDC_CUSTOMER_ID), "12345");
    // Set up: nothing opens.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(OpenSettingsWhenNotSetUp());
}

TEST_F(QtSettingsTest, ScreenshotShowsEveryLabelWhole) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 12345));
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "127.0.0.1"));
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueRatePort, 8080));
    CQtLevadiDlg calculator;
    CQtSettingsDlg dlg(&calculator);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    for (const CQtSettingsDlg::ROW& row : dlg.Rows()) {
        SCOPED_TRACE(row.pInfo->pszName);
        const QFontMetrics metrics(row.pLabel->font());
        EXPECT_GE(row.pLabel->contentsRect().width(),
                  metrics.horizontalAdvance(row.pLabel->text()));
        EXPECT_GE(row.pLabel->contentsRect().height(), metrics.height());
        // Label and edit side by side, inside the window.
        EXPECT_LE(row.pLabel->geometry().right(), row.pEdit->geometry().left());
        EXPECT_TRUE(dlg.rect().contains(row.pEdit->geometry()));
        // The widest stored text is readable without scrolling.
        const QString text = row.pEdit->text();
        EXPECT_GT(row.pEdit->width(), QFontMetrics(row.pEdit->font()).horizontalAdvance(text));
    }
    for (QPushButton* pButton : dlg.findChildren<QPushButton*>()) {
        QString text = pButton->text();
        text.remove(QLatin1Char('&'));
        EXPECT_GT(pButton->width(), QFontMetrics(pButton->font()).horizontalAdvance(text))
            << text.toStdString();
        EXPECT_TRUE(dlg.rect().contains(pButton->geometry()));
    }

    // Without the selection, as the dialog looks once the user looks away.
    dlg.EditOf(settingMID)->deselect();
    QApplication::processEvents();
    const QImage image = dlg.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QString strShot = QStringLiteral(ZENTAB_SETTINGS_SCREENSHOT);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(strShot).absolutePath()));
    QSaveFile file(strShot);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&file, "PNG"));
    ASSERT_TRUE(file.commit());
}

} // namespace
} // namespace zentab::test
