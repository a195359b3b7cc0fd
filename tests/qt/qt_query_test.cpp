// The calculator window against a real quenmarkd on 127.0.0.1: typing, Calculate, the amount, a
// server that is not there, and the screenshot of a successful query.

#include "tests/qt/qt_test_support.h"

#include "app/qt/levadi_window.h"
#include "app/resource.h"
#include "tests/common/quenmarkd_process.h"
#include "tests/common/scripted_server.h"
#include "tests/common/temp_dir.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace zentab::test {
namespace {

constexpr std::uint32_t nMerchant = 12345;

class QtQueryTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        m_pServer =
            std::make_unique<CQuenmarkdProcess>(QUENMARKD_BIN, ZENTAB_SOURCE_DIR "/data/rates.csv");
        ASSERT_TRUE(m_pServer->IsReady()) << m_pServer->ServerErrors();
        PointCalculatorAt(m_pServer->port(), nMerchant);
    }
    void TearDown() override {
        m_pServer.reset();
        IsolatedTest::TearDown();
    }

    // Types the ZIP code and the amount and presses Enter in the ZIP edit, as a user would.
    static void Query(CQtLevadiDlg& dlg, const char* pszZip, const char* pszAmount) {
        QTest::keyClicks(Edit(dlg, IDC_AMOUNT), pszAmount);
        QTest::keyClicks(Edit(dlg, IDC_ZIP), pszZip);
        QTest::keyClick(Edit(dlg, IDC_ZIP), Qt::Key_Return);
    }

    std::unique_ptr<CQuenmarkdProcess> m_pServer;
};

TEST_F(QtQueryTest, EnterFillsRatesNamesAndTaxes) {
    CQtLevadiDlg dlg;
    dlg.show();
    EXPECT_EQ(LabelText(dlg, IDC_CUSTOMER_ID), "12345");

    QLineEdit* pZip = Edit(dlg, IDC_ZIP);
    QTest::keyClicks(pZip, "0213");
    EXPECT_FALSE(Button(dlg, IDOK)->isEnabled());
    QTest::keyClick(pZip, Qt::Key_4);
    EXPECT_TRUE(Button(dlg, IDOK)->isEnabled());

    QTest::keyClick(pZip, Qt::Key_Return);
    // 02134 in the sample table: Allston, Suffolk County, Massachusetts at 6.25 %, no local tax.
    EXPECT_EQ(LabelText(dlg, IDC_COMPUTED_RATE), "Computed Sales Tax: 6.25%");
    EXPECT_EQ(LabelText(dlg, IDC_CITY), "Allston");
    EXPECT_EQ(LabelText(dlg, IDC_COUNTY), "Suffolk");
    EXPECT_EQ(LabelText(dlg, IDC_STATE), "MA");
    EXPECT_EQ(LabelText(dlg, IDC_CITY_RATE), "--");
    EXPECT_EQ(LabelText(dlg, IDC_COUNTY_RATE), "--");
    EXPECT_EQ(LabelText(dlg, IDC_STATE_RATE), "6.25%");
    // No amount typed: the amount fields are cleared.
    EXPECT_EQ(LabelText(dlg, IDC_TOTAL_TAX), "");
    // The answer's ZIP code is written back; Calculate stays enabled; the ZIP is selected.
    EXPECT_EQ(pZip->text(), QStringLiteral("02134"));
    EXPECT_TRUE(Button(dlg, IDOK)->isEnabled());
    EXPECT_EQ(pZip->selectedText(), QStringLiteral("02134"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Typing an amount computes the taxes at the rates of the last answer.
    QTest::keyClicks(Edit(dlg, IDC_AMOUNT), "10");
    EXPECT_EQ(LabelText(dlg, IDC_STATE_TAX), "$0.63 "); // 62.5 cents round up
    EXPECT_EQ(LabelText(dlg, IDC_CITY_TAX), "$0.00 ");
    EXPECT_EQ(LabelText(dlg, IDC_COUNTY_TAX), "$0.00 ");
    EXPECT_EQ(LabelText(dlg, IDC_TOTAL_TAX), "$0.63 ");

    // A ZIP change clears the rates and names but keeps the taxes.
    pZip->end(false);
    QTest::keyClick(pZip, Qt::Key_Backspace);
    EXPECT_FALSE(Button(dlg, IDOK)->isEnabled());
    EXPECT_EQ(LabelText(dlg, IDC_COMPUTED_RATE), "");
    EXPECT_EQ(LabelText(dlg, IDC_CITY), "");
    EXPECT_EQ(LabelText(dlg, IDC_STATE_RATE), "");
    EXPECT_EQ(LabelText(dlg, IDC_TOTAL_TAX), "$0.63 ");
}

TEST_F(QtQueryTest, ShownRatesAddUpToTheCombinedRate) {
    // New York City: state 4, and the city's 4.5 shown with its special district's 0.375.
    CQtLevadiDlg dlg;
    dlg.show();
    Query(dlg, "10001", "100");
    EXPECT_EQ(LabelText(dlg, IDC_COMPUTED_RATE), "Computed Sales Tax: 8.875%");
    EXPECT_EQ(LabelText(dlg, IDC_STATE_RATE), "4%");
    EXPECT_EQ(LabelText(dlg, IDC_CITY_RATE), "4.875%");
    EXPECT_EQ(LabelText(dlg, IDC_STATE_TAX), "$4.00 ");
    EXPECT_EQ(LabelText(dlg, IDC_CITY_TAX), "$4.88 ");
    EXPECT_EQ(LabelText(dlg, IDC_TOTAL_TAX), "$8.88 ");
}

TEST_F(QtQueryTest, AnswerErrorsShowTheirMessage) {
    struct ROW {
        const char* pszZip;
        std::uint32_t nMID;
        const char* pszMessage;
    };
    const ROW rows[] = {
        {"99999", nMerchant, "not a valid ZIP code"},
        {"02134", 777, "Merchant ID not entered or not valid"},
    };
    for (const ROW& row : rows) {
        PointCalculatorAt(m_pServer->port(), row.nMID);
        CQtLevadiDlg dlg;
        dlg.show();
        SEEN_MESSAGE_BOX seen;
        CloseNextMessageBox(&seen);
        Query(dlg, row.pszZip, "");
        ASSERT_TRUE(seen.bSeen) << row.pszZip;
        EXPECT_EQ(seen.text.toStdString(), row.pszMessage);
        EXPECT_EQ(LabelText(dlg, IDC_COMPUTED_RATE), "");
    }
}

TEST_F(QtQueryTest, StoppedServerShowsCantConnect) {
    RefusingPort nobody;
    PointCalculatorAt(nobody.port(), nMerchant);
    CQtLevadiDlg dlg;
    dlg.show();
    SEEN_MESSAGE_BOX seen;
    CloseNextMessageBox(&seen);
    Query(dlg, "02134", "100");
    ASSERT_TRUE(seen.bSeen);
    EXPECT_EQ(seen.text, QStringLiteral("Can't connect to Quenmark"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_TRUE(seen.bWaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(LabelText(dlg, IDC_COMPUTED_RATE), "");
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(QtQueryTest, Screenshot) {
    CQtLevadiDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    Query(dlg, "10001", "100");
    ASSERT_EQ(LabelText(dlg, IDC_COMPUTED_RATE).rfind("Computed Sales Tax: ", 0), 0u);
    ASSERT_EQ(LabelText(dlg, IDC_CITY), "New York");
    // Every text of the picture is whole: no field needs its tooltip.
    for (int nID : {IDC_COMPUTED_RATE, IDC_TOTAL_TAX, IDC_CITY, IDC_CITY_RATE, IDC_CITY_TAX,
                    IDC_COUNTY, IDC_COUNTY_RATE, IDC_COUNTY_TAX, IDC_STATE, IDC_STATE_RATE,
                    IDC_STATE_TAX, IDC_CUSTOMER_ID}) {
        EXPECT_FALSE(LabelText(dlg, nID).empty()) << nID;
        EXPECT_TRUE(Label(dlg, nID)->toolTip().isEmpty()) << LabelText(dlg, nID);
    }
    // Without the caret and the selection, as the window looks once the user looks away.
    Edit(dlg, IDC_ZIP)->deselect();
    Button(dlg, IDOK)->setFocus();
    QApplication::processEvents();

    const QImage image = dlg.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QString strShot = QStringLiteral(ZENTAB_SCREENSHOT);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(strShot).absolutePath())) << ZENTAB_SCREENSHOT;
    QSaveFile file(strShot);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << ZENTAB_SCREENSHOT;
    ASSERT_TRUE(image.save(&file, "PNG"));
    ASSERT_TRUE(file.commit()) << ZENTAB_SCREENSHOT;
}

} // namespace
} // namespace zentab::test
