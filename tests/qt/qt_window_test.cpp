// The calculator window without a rate service: layout from the dialog template, tab order and
// mnemonics, the edits' behaviour, the About box, message boxes and closing.

#include "tests/qt/qt_test_support.h"

#include "app/qt/levadi_window.h"
#include "app/resource.h"
#include "support/settings.h"
#include "tests/common/dlg_int_cases.h"
#include "tests/common/scripted_server.h"
#include "tests/common/temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QStyleOption>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace zentab::test {
namespace {

// The smallest rectangle inside rcArea holding every pixel that differs from the background
// (the colour at the area's top-left corner); empty when there is none.
QRect InkIn(const QImage& image, const QRect& rcArea) {
    const QRgb background = image.pixel(rcArea.topLeft());
    QRect ink;
    for (int y = rcArea.top(); y <= rcArea.bottom(); ++y) {
        for (int x = rcArea.left(); x <= rcArea.right(); ++x) {
            if (image.pixel(x, y) != background) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

// The room a push button leaves its label: the style's contents rectangle, and inside the
// focus rectangle the program draws.
int ButtonTextRoom(const QPushButton* pButton) {
    QStyleOptionButton option;
    option.initFrom(pButton);
    option.rect = pButton->rect();
    option.text = pButton->text();
    const QRect rc =
        pButton->style()->subElementRect(QStyle::SE_PushButtonContents, &option, pButton);
    return std::min(rc.width(), pButton->width() - 2 * 5);
}

// The room a line edit leaves its text, as QLineEdit lays it out: the style's contents rectangle
// less the text margins and two pixels a side.
int EditTextRoom(const QLineEdit* pEdit) {
    QStyleOptionFrame option;
    option.initFrom(pEdit);
    option.rect = pEdit->rect();
    option.lineWidth = pEdit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, pEdit);
    const QRect rc = pEdit->style()->subElementRect(QStyle::SE_LineEditContents, &option, pEdit);
    return rc.width() - pEdit->textMargins().left() - pEdit->textMargins().right() - 4;
}

QString WithoutMnemonics(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

class QtWindowTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0)
            << "the expected pixel positions below are those of a 96 dpi screen";
    }

    static void ShowAndActivate(CQtLevadiDlg& dlg) {
        dlg.show();
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }
};

TEST_F(QtWindowTest, ControlsSitWhereTheTemplatePutsThem) {
    CQtLevadiDlg dlg;
    // Dialog units times 1.5 across and 1.625 down at 96 dpi, each rounded to the nearest pixel.
    struct ROW {
        int nID;
        QRect expected;
    };
    const ROW rows[] = {
        {IDC_ZIP, QRect(119, 37, 39, 20)},            // 79,23 26x12
        {IDOK, QRect(47, 65, 96, 23)},                // 31,40 64x14
        {IDC_AMOUNT, QRect(198, 67, 48, 20)},         // 132,41 32x12
        {IDC_TOTAL_TAX, QRect(225, 114, 48, 20)},     // 150,70 32x12
        {IDC_STATE, QRect(101, 198, 27, 20)},         // 67,122 18x12
        {IDC_ACCOUNT_LOGIN, QRect(47, 288, 198, 23)}, // 31,177 132x14
        {IDC_BANNER, QRect(6, 5, 282, 23)},           // 4,3 188x14
    };
    for (const ROW& row : rows) {
        ASSERT_NE(dlg.Control(row.nID), nullptr) << row.nID;
        EXPECT_EQ(dlg.Control(row.nID)->geometry(), row.expected) << "control " << row.nID;
    }
    // The group box is the sixth control of the template and has no ID: 6,57 183x85.
    ASSERT_EQ(dlg.TemplateControls().size(), 24u);
    auto* pGroup = qobject_cast<QGroupBox*>(dlg.TemplateControls()[5]);
    ASSERT_NE(pGroup, nullptr);
    EXPECT_EQ(pGroup->geometry(), QRect(9, 93, 275, 138));

    // 196 x 196 dialog units, and the user cannot resize it.
    EXPECT_EQ(dlg.minimumSize(), QSize(294, 319));
    EXPECT_EQ(dlg.maximumSize(), QSize(294, 319));
}

TEST_F(QtWindowTest, WindowHasTheTemplatesFrameCaptionAndIcon) {
    CQtLevadiDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral(ZT_CAPTION));
    const Qt::WindowFlags flags = dlg.windowFlags();
    // A top-level window of its own (its own taskbar entry), not a dialog tied to another.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);

    const QList<QSize> sizes = dlg.windowIcon().availableSizes();
    for (const int nSize : {16, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(sizes.contains(QSize(nSize, nSize))) << nSize;
        // Each size is drawn for that size, not scaled from another one.
        EXPECT_EQ(dlg.windowIcon().pixmap(QSize(nSize, nSize)).size(), QSize(nSize, nSize))
            << nSize;
    }
}

// The template's texts measured in the font each widget really has against the room it leaves
// them: a face wider than the one the template was made for shows here as a cut text.
TEST_F(QtWindowTest, EveryFixedTextFitsItsControl) {
    CQtLevadiDlg dlg;
    ShowAndActivate(dlg);
    struct Row {
        const char* pszText;
        int nID; // for controls with an ID of their own
    };
    const Row rows[] = {
        {ZT_LABEL_ZIP, IDC_STATIC},
        {ZT_BUTTON_CALCULATE, IDOK},
        {ZT_LABEL_AMOUNT, IDC_STATIC},
        {ZT_LABEL_CITY, IDC_STATIC},
        {ZT_LABEL_COUNTY, IDC_STATIC},
        {ZT_LABEL_STATE, IDC_STATIC},
        {ZT_LABEL_CUSTOMER_ID, IDC_STATIC},
        {ZT_BUTTON_ACCOUNT, IDC_ACCOUNT_LOGIN},
        {ZT_BANNER, IDC_BANNER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszText);
        QWidget* pWidget = row.nID != IDC_STATIC ? dlg.Control(row.nID) : nullptr;
        for (QLabel* pLabel : dlg.findChildren<QLabel*>()) {
            if (row.nID == IDC_STATIC && pLabel->text() == QStringFromAnsi(row.pszText)) {
                pWidget = pLabel;
            }
        }
        ASSERT_NE(pWidget, nullptr);
        const QFontMetrics metrics(pWidget->font());
        const QStringList lines = WithoutMnemonics(QStringFromAnsi(row.pszText)).split('\n');
        int nRoom = 0;
        int nHeight = 0;
        if (auto* pButton = qobject_cast<QPushButton*>(pWidget)) {
            nRoom = ButtonTextRoom(pButton);
            nHeight = pButton->height();
        } else {
            auto* pLabel = qobject_cast<QLabel*>(pWidget);
            ASSERT_NE(pLabel, nullptr);
            const QRect rc = pLabel->contentsRect();
            nRoom = rc.width() - 2 * pLabel->margin();
            nHeight = rc.height() - 2 * pLabel->margin();
        }
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), nRoom)
                << line.toStdString() << " in "
                << QFontInfo(pWidget->font()).family().toStdString();
            std::printf("  %-36s %3d px of %3d in %s %.2g pt\n", line.toUtf8().constData(),
                        metrics.horizontalAdvance(line), nRoom,
                        QFontInfo(pWidget->font()).family().toUtf8().constData(),
                        QFontInfo(pWidget->font()).pointSizeF());
        }
        const int nLines = static_cast<int>(lines.size());
        EXPECT_LE((nLines - 1) * metrics.lineSpacing() + metrics.ascent() + metrics.descent(),
                  nHeight);
    }

    // Five digits fit the ZIP edit whole, whatever the digits.
    QLineEdit* pZip = Edit(dlg, IDC_ZIP);
    const QFontMetrics metrics(pZip->font());
    QString widest = QStringLiteral("00000");
    for (char digit = '1'; digit <= '9'; ++digit) {
        const QString five(5, QLatin1Char(digit));
        if (metrics.horizontalAdvance(five) > metrics.horizontalAdvance(widest)) {
            widest = five;
        }
    }
    for (const QString& zip : {QStringLiteral("10001"), QStringLiteral("02134"), widest}) {
        EXPECT_LE(metrics.horizontalAdvance(zip), EditTextRoom(pZip)) << zip.toStdString();
        std::printf("  ZIP %s %3d px of %3d\n", zip.toUtf8().constData(),
                    metrics.horizontalAdvance(zip), EditTextRoom(pZip));
    }

    // The About box's text wraps at word breaks inside its box; its button's label fits.
    bool bSeen = false;
    HandleNextModal([&](QWidget* pModal) {
        bSeen = true;
        for (QLabel* pLabel : pModal->findChildren<QLabel*>()) {
            if (pLabel->text() != QStringLiteral(ZT_ABOUT_TEXT)) {
                continue;
            }
            const QRect rc = pLabel->contentsRect();
            const QRect used =
                QFontMetrics(pLabel->font())
                    .boundingRect(QRect(0, 0, rc.width(), 1000), Qt::TextWordWrap, pLabel->text());
            EXPECT_LE(used.width(), rc.width());
            EXPECT_LE(used.height(), rc.height());
            std::printf("  About text %dx%d px in %dx%d\n", used.width(), used.height(), rc.width(),
                        rc.height());
        }
        auto* pOk = pModal->findChild<QPushButton*>();
        EXPECT_NE(pOk, nullptr);
        if (pOk != nullptr) {
            EXPECT_LE(QFontMetrics(pOk->font()).horizontalAdvance(pOk->text()),
                      ButtonTextRoom(pOk));
        }
        pModal->close();
    });
    QTest::keyClick(&dlg, Qt::Key_F1);
    EXPECT_TRUE(bSeen);
}

TEST_F(QtWindowTest, TheBannerIsDrawnIn16PointArial) {
    CQtLevadiDlg dlg;
    ShowAndActivate(dlg);
    QLabel* pBanner = Label(dlg, IDC_BANNER);
    const QFontInfo info(pBanner->font());
    // Arial, or the face with Arial's metrics that the system puts in its place.
    EXPECT_TRUE(info.family() == QStringLiteral("Arial") ||
                info.family() == QStringLiteral("Liberation Sans"))
        << info.family().toStdString();
    // 16 points, which a 96 dpi screen draws 21 pixels high, as the Windows program does.
    EXPECT_EQ(pBanner->font().pointSizeF(), 16.0);
    EXPECT_EQ(info.pixelSize(), qRound(16 * pBanner->logicalDpiY() / 72.0));

    // As drawn: the ink covers the width of the banner text in that font, not in the dialog's.
    const QImage image = pBanner->grab().toImage();
    const QRect ink = InkIn(image, image.rect());
    const QFontMetrics banner(pBanner->font());
    const QFontMetrics dialog(dlg.font());
    const int nExtent = banner.horizontalAdvance(QStringLiteral(ZT_BANNER));
    std::printf("  banner ink %dx%d px; extent %d px in %s, %d px in the dialog's font\n",
                ink.width(), ink.height(), nExtent, info.family().toUtf8().constData(),
                dialog.horizontalAdvance(QStringLiteral(ZT_BANNER)));
    EXPECT_GE(ink.width(), nExtent - 6);
    EXPECT_LE(ink.width(), nExtent);
    EXPECT_GT(ink.width(), dialog.horizontalAdvance(QStringLiteral(ZT_BANNER)) * 3 / 2);
    EXPECT_NEAR(ink.left(), image.width() - 1 - ink.right(), 3);
}

// A result wider than its field is drawn shortened with an ellipsis inside the field (amounts
// lose their first characters, names their last) and the field's tooltip shows it whole; a
// result that fits has no tooltip. The edits, which scroll, get the same tooltip.
TEST_F(QtWindowTest, AResultTooWideForItsFieldIsMarkedAndItsTooltipShowsItWhole) {
    CQtLevadiDlg dlg;
    ShowAndActivate(dlg);
    struct Row {
        int nID;
        const char* pszText;
        bool bFits;
    };
    const Row rows[] = {
        {IDC_STATE_TAX, "$634999.93 ", false},
        {IDC_TOTAL_TAX, "$634999.93 ", false},
        {IDC_COUNTY, "Southeastern Connecticut", false},
        {IDC_CITY, "Willimantic", true},
        {IDC_STATE, "CT", true},
        {IDC_STATE_TAX, "$4.50 ", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszText);
        dlg.SetDlgItemText(row.nID, row.pszText);
        QLabel* pLabel = Label(dlg, row.nID);
        EXPECT_EQ(LabelText(dlg, row.nID), row.pszText) << "the field's text must stay whole";
        const QRect rcText = pLabel->contentsRect();
        EXPECT_EQ(pLabel->fontMetrics().horizontalAdvance(pLabel->text()) <= rcText.width(),
                  row.bFits);
        const QImage image = pLabel->grab().toImage();
        const QRect ink = InkIn(image, rcText);
        std::printf("  %-26s %3d px in a %3d px field, ink %d..%d\n", row.pszText,
                    pLabel->fontMetrics().horizontalAdvance(pLabel->text()), rcText.width(),
                    ink.left() - rcText.left(), ink.right() - rcText.left());
        // Nothing runs into the edges of the field: a clipped text would.
        EXPECT_GT(ink.left(), rcText.left());
        EXPECT_LT(ink.right(), rcText.right());
        EXPECT_EQ(pLabel->toolTip(), row.bFits ? QString() : QString::fromLatin1(row.pszText));
    }

    QLineEdit* pAmount = Edit(dlg, IDC_AMOUNT);
    QTest::keyClicks(pAmount, "12.5");
    EXPECT_EQ(pAmount->toolTip(), QString());
    // Typing stops at seven characters; a written text is not limited.
    dlg.SetDlgItemText(IDC_AMOUNT, "123456789012.34");
    EXPECT_EQ(pAmount->toolTip(), QStringLiteral("123456789012.34"));
}

// Keyboard focus on a push button shows as more than the default button's look: the default
// button looks different with focus and without.
TEST_F(QtWindowTest, FocusOnAButtonIsVisibleAndUnlikeTheDefaultLook) {
    CQtLevadiDlg dlg;
    ShowAndActivate(dlg);
    QTest::keyClicks(Edit(dlg, IDC_ZIP), "10001");
    QPushButton* pCalculate = Button(dlg, IDOK);
    ASSERT_TRUE(pCalculate->isEnabled());
    ASSERT_TRUE(pCalculate->isDefault());
    const QImage unfocused = pCalculate->grab().toImage();
    QTest::keyClick(Edit(dlg, IDC_ZIP), Qt::Key_Tab);
    ASSERT_EQ(dlg.focusWidget(), pCalculate);
    ASSERT_TRUE(pCalculate->isDefault());
    const QImage focused = pCalculate->grab().toImage();
    EXPECT_NE(focused, unfocused) << "focus on the default button does not show";

    // And on a button that is not the default.
    QPushButton* pAccount = Button(dlg, IDC_ACCOUNT_LOGIN);
    const QImage before = pAccount->grab().toImage();
    pAccount->setFocus(Qt::TabFocusReason);
    const QImage after = pAccount->grab().toImage();
    EXPECT_NE(after, before);
}

TEST_F(QtWindowTest, StaticsHaveTheTemplatesAlignmentAndFrames) {
    CQtLevadiDlg dlg;
    struct ROW {
        int nID;
        Qt::Alignment horizontal;
        bool bSunken;
    };
    const ROW rows[] = {
        {IDC_COMPUTED_RATE, Qt::AlignHCenter, true}, {IDC_CITY, Qt::AlignHCenter, true},
        {IDC_CITY_RATE, Qt::AlignHCenter, true},     {IDC_CITY_TAX, Qt::AlignRight, true},
        {IDC_COUNTY_TAX, Qt::AlignRight, true},      {IDC_STATE_TAX, Qt::AlignRight, true},
        {IDC_TOTAL_TAX, Qt::AlignRight, true},       {IDC_CUSTOMER_ID, Qt::AlignHCenter, true},
        {IDC_BANNER, Qt::AlignHCenter, false},
    };
    for (const ROW& row : rows) {
        QLabel* pLabel = Label(dlg, row.nID);
        ASSERT_NE(pLabel, nullptr) << row.nID;
        EXPECT_EQ(pLabel->alignment() & Qt::AlignHorizontal_Mask, row.horizontal) << row.nID;
        // Single-line statics are centred vertically.
        EXPECT_EQ(pLabel->alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter) << row.nID;
        EXPECT_EQ(pLabel->frameShadow() == QFrame::Sunken && pLabel->frameShape() == QFrame::Panel,
                  row.bSunken)
            << row.nID;
    }
    EXPECT_EQ(Edit(dlg, IDC_ZIP)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(Edit(dlg, IDC_AMOUNT)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);

    // The placeholder of the rate line never shows, and Calculate starts disabled.
    EXPECT_EQ(LabelText(dlg, IDC_COMPUTED_RATE), "");
    EXPECT_FALSE(Button(dlg, IDOK)->isEnabled());
    EXPECT_TRUE(Button(dlg, IDOK)->isDefault());
    EXPECT_FALSE(Button(dlg, IDC_ACCOUNT_LOGIN)->isDefault());

    // The banner alone has the large font.
    EXPECT_EQ(Label(dlg, IDC_BANNER)->font().pointSize(), 16);
    EXPECT_EQ(LabelText(dlg, IDC_BANNER), ZT_BANNER);
    EXPECT_LE(Label(dlg, IDC_CITY)->font().pointSizeF(), 8.0);
}

TEST_F(QtWindowTest, TabGoesThroughTheTabStopsInTemplateOrder) {
    CQtLevadiDlg dlg;
    ShowAndActivate(dlg);
    QLineEdit* pZip = Edit(dlg, IDC_ZIP);
    EXPECT_EQ(QApplication::focusWidget(), pZip);
    // Calculate takes part only once it is enabled.
    QTest::keyClicks(pZip, "02134");
    ASSERT_TRUE(Button(dlg, IDOK)->isEnabled());

    const std::vector<QWidget*> expected = {Button(dlg, IDOK), Edit(dlg, IDC_AMOUNT),
                                            Button(dlg, IDC_ACCOUNT_LOGIN), pZip};
    for (QWidget* pNext : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), pNext)
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : std::string("nothing"));
    }
}

TEST_F(QtWindowTest, MnemonicsMoveTheFocus) {
    CQtLevadiDlg dlg;
    ShowAndActivate(dlg);
    // Z and A move to the edit that follows their label.
    QTest::keyClick(&dlg, Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), Edit(dlg, IDC_AMOUNT));
    QTest::keyClick(&dlg, Qt::Key_Z, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), Edit(dlg, IDC_ZIP));
    // C and L are the buttons' own.
    EXPECT_EQ(Button(dlg, IDOK)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_C));
    EXPECT_EQ(Button(dlg, IDC_ACCOUNT_LOGIN)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_L));
}

TEST_F(QtWindowTest, ZipEditTakesDigitsUpToFive) {
    struct ROW {
        const char* pszTyped;
        const char* pszExpected;
    };
    const ROW rows[] = {
        {"02134", "02134"},
        {"0a2b1", "021"},
        {" 1-2.3", "123"},
        {"0213456", "02134"},
    };
    for (const ROW& row : rows) {
        CQtLevadiDlg dlg;
        QTest::keyClicks(Edit(dlg, IDC_ZIP), row.pszTyped);
        EXPECT_EQ(Edit(dlg, IDC_ZIP)->text().toStdString(), row.pszExpected) << row.pszTyped;
    }
    // Pasting goes through the same check: a text with a non-digit is refused whole.
    CQtLevadiDlg dlg;
    QLineEdit* pZip = Edit(dlg, IDC_ZIP);
    pZip->insert(QStringLiteral("12ab"));
    EXPECT_EQ(pZip->text(), QString());
    pZip->insert(QStringLiteral("123"));
    EXPECT_EQ(pZip->text(), QStringLiteral("123"));
}

TEST_F(QtWindowTest, AmountEditTakesAnyTextUpToSeven) {
    CQtLevadiDlg dlg;
    QTest::keyClicks(Edit(dlg, IDC_AMOUNT), "1e9 abc123");
    EXPECT_EQ(Edit(dlg, IDC_AMOUNT)->text(), QStringLiteral("1e9 abc"));
}

TEST_F(QtWindowTest, FifthDigitEnablesCalculateAndBackspaceDisablesIt) {
    CQtLevadiDlg dlg;
    QLineEdit* pZip = Edit(dlg, IDC_ZIP);
    QTest::keyClicks(pZip, "0213");
    EXPECT_FALSE(Button(dlg, IDOK)->isEnabled());
    QTest::keyClick(pZip, Qt::Key_4);
    EXPECT_TRUE(Button(dlg, IDOK)->isEnabled());
    QTest::keyClick(pZip, Qt::Key_Backspace);
    EXPECT_FALSE(Button(dlg, IDOK)->isEnabled());
}

TEST_F(QtWindowTest, WritingTheZipRaisesItsChangeOnlyWhenTheTextChanges) {
    // The ZIP change clears the rate line; a write of the same text must not, as an edit control
    // raises no change then.
    struct ROW {
        const char* pszBefore;
        const char* pszWritten;
        bool bCleared;
    };
    const ROW rows[] = {
        {"02134", "02134", false},
        {"02134", "10001", true},
        {"", "1", true},
    };
    for (const ROW& row : rows) {
        CQtLevadiDlg dlg;
        Edit(dlg, IDC_ZIP)->setText(QString::fromLatin1(row.pszBefore));
        Label(dlg, IDC_COMPUTED_RATE)->setText(QStringLiteral("Computed Sales Tax: 6.25%"));
        dlg.SetDlgItemText(IDC_ZIP, row.pszWritten);
        EXPECT_EQ(LabelText(dlg, IDC_COMPUTED_RATE).empty(), row.bCleared)
            << row.pszBefore << " -> " << row.pszWritten;
    }
}

TEST_F(QtWindowTest, WrittenZipLongerThanTheLimitStaysWhole) {
    CQtLevadiDlg dlg;
    QLineEdit* pZip = Edit(dlg, IDC_ZIP);
    dlg.SetDlgItemText(IDC_ZIP, "60601,60602");
    EXPECT_EQ(dlg.GetDlgItemText(IDC_ZIP), "60601,60602");
    // The user may shorten it but not lengthen it, and never type past five characters.
    pZip->setFocus();
    pZip->end(false);
    QTest::keyClick(pZip, Qt::Key_7);
    EXPECT_EQ(pZip->text(), QStringLiteral("60601,60602"));
    pZip->selectAll();
    QTest::keyClick(pZip, Qt::Key_Backspace);
    EXPECT_EQ(pZip->text(), QString());
    QTest::keyClicks(pZip, "1234567");
    EXPECT_EQ(pZip->text(), QStringLiteral("12345"));
}

TEST_F(QtWindowTest, TextsAndNumbersCrossTheWindowInterface) {
    CQtLevadiDlg dlg;
    for (const DLG_INT_CASE& c : aDlgIntCases) {
        dlg.SetDlgItemText(IDC_CUSTOMER_ID, c.text);
        EXPECT_EQ(dlg.GetDlgItemInt(IDC_CUSTOMER_ID), c.nNumber) << '"' << c.text << '"';
    }
    dlg.SetDlgItemInt(IDC_CUSTOMER_ID, -1);
    EXPECT_EQ(LabelText(dlg, IDC_CUSTOMER_ID), "-1");

    // Control texts are Windows-1252 on the logic's side.
    dlg.SetDlgItemText(IDC_CITY, "Espa\xF1ola \x80");
    EXPECT_EQ(Label(dlg, IDC_CITY)->text(), QString::fromUtf8("Espa\xC3\xB1ola \xE2\x82\xAC"));
    EXPECT_EQ(dlg.GetDlgItemText(IDC_CITY), "Espa\xF1ola \x80");
    // An ampersand in a value is shown as it is, not taken for a mnemonic.
    dlg.SetDlgItemText(IDC_COUNTY, "Lewis & Clark");
    EXPECT_EQ(Label(dlg, IDC_COUNTY)->text(), QStringLiteral("Lewis & Clark"));
}

TEST_F(QtWindowTest, StoredCustomerIdShowsAsSignedNumber) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, 4294967295u));
    CQtLevadiDlg dlg;
    EXPECT_EQ(LabelText(dlg, IDC_CUSTOMER_ID), "-1");
}

// The About box: opened from F1 and from the window's context menu; closed with OK, Escape or its
// close box; the calculator keeps what it showed.
TEST_F(QtWindowTest, AboutBoxOpensFromF1AndClosesEveryWay) {
    enum class Close { Ok, Escape, CloseBox };
    for (Close how : {Close::Ok, Close::Escape, Close::CloseBox}) {
        CQtLevadiDlg dlg;
        ShowAndActivate(dlg);
        QTest::keyClicks(Edit(dlg, IDC_ZIP), "0213");
        bool bSeen = false;
        HandleNextModal([&](QWidget* pModal) {
            bSeen = true;
            EXPECT_NE(qobject_cast<CQtAboutDlg*>(pModal), nullptr);
            EXPECT_EQ(pModal->windowTitle(), QStringLiteral(ZT_ABOUT_CAPTION));
            const QList<QLabel*> labels = pModal->findChildren<QLabel*>();
            const bool bText = std::any_of(labels.begin(), labels.end(), [](QLabel* pLabel) {
                return pLabel->text() == QStringLiteral(ZT_ABOUT_TEXT);
            });
            EXPECT_TRUE(bText);
            const bool bIcon = std::any_of(labels.begin(), labels.end(), [](QLabel* pLabel) {
                return !pLabel->pixmap().isNull();
            });
            EXPECT_TRUE(bIcon);
            // Every text of the About box is in the calculator's font.
            for (QWidget* pChild : pModal->findChildren<QWidget*>()) {
                EXPECT_EQ(pChild->font(), dlg.font()) << pChild->metaObject()->className();
            }
            switch (how) {
            case Close::Ok: {
                auto* pOk = pModal->findChild<QPushButton*>();
                ASSERT_NE(pOk, nullptr);
                EXPECT_EQ(pOk->text(), QStringLiteral(ZT_BUTTON_OK));
                EXPECT_TRUE(pOk->isDefault());
                pOk->click();
                break;
            }
            case Close::Escape:
                QTest::keyClick(pModal, Qt::Key_Escape);
                break;
            case Close::CloseBox:
                pModal->close();
                break;
            }
            if (pModal->isVisible()) {
                ADD_FAILURE() << "the About box stayed open";
                pModal->close();
            }
        });
        QTest::keyClick(&dlg, Qt::Key_F1);
        EXPECT_TRUE(bSeen) << static_cast<int>(how);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(Edit(dlg, IDC_ZIP)->text(), QStringLiteral("0213"));
    }
}

TEST_F(QtWindowTest, AboutBoxOpensFromTheContextMenu) {
    CQtLevadiDlg dlg;
    ShowAndActivate(dlg);
    // The separator, About, and Settings (tested with the Settings dialog).
    ASSERT_EQ(dlg.MenuItems().size(), 3u);
    EXPECT_EQ(dlg.MenuItems()[0].first, 0u); // the separator
    EXPECT_EQ(dlg.MenuItems()[1].first, static_cast<unsigned>(IDM_ABOUTBOX));
    EXPECT_EQ(dlg.MenuItems()[1].second, QStringLiteral(ZT_STRING_ABOUTBOX));

    bool bAbout = false;
    HandleNextModal([&](QWidget* pModal) {
        bAbout = qobject_cast<CQtAboutDlg*>(pModal) != nullptr;
        pModal->close();
    });
    // The menu is a popup, not a modal window: pick its entry once it shows.
    QTimer::singleShot(50, [] {
        auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(pMenu, nullptr);
        QAction* pAbout = nullptr;
        for (QAction* pAction : pMenu->actions()) {
            if (pAction->text() == QStringLiteral(ZT_STRING_ABOUTBOX)) {
                pAbout = pAction;
            }
        }
        if (pAbout == nullptr) {
            pMenu->close();
            FAIL() << "no About entry in the context menu";
        }
        pMenu->setActiveAction(pAbout);
        QTest::keyClick(pMenu, Qt::Key_Return);
    });
    const QPoint at(150, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, dlg.mapToGlobal(at));
    QApplication::sendEvent(&dlg, &event);
    EXPECT_TRUE(bAbout);
}

TEST_F(QtWindowTest, MessageBoxHasExclamationOkAndTheProgramsName) {
    // No customer ID stored: Calculate fails before anything is sent.
    CQtLevadiDlg dlg;
    ShowAndActivate(dlg);
    QTest::keyClicks(Edit(dlg, IDC_ZIP), "02134");
    SEEN_MESSAGE_BOX seen;
    CloseNextMessageBox(&seen);
    QTest::keyClick(Edit(dlg, IDC_ZIP), Qt::Key_Return);
    ASSERT_TRUE(seen.bSeen);
    EXPECT_EQ(seen.text, QStringLiteral("Merchant ID not entered or not valid"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.nButtons, 1);
    EXPECT_TRUE(seen.bOkButton);
    EXPECT_TRUE(seen.bWaitCursor);
    // The test program's file name, without a directory or extension.
    EXPECT_EQ(seen.title, QStringLiteral("qt_window_test"));
    // In the calculator's font.
    EXPECT_EQ(seen.textFont, dlg.font());
    EXPECT_EQ(seen.buttonFont, dlg.font());

    // The wait cursor ends with the query; Calculate never closes the window; the ZIP text is
    // focused and selected for the next try.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(dlg.isVisible());
    // The window's focus child; offscreen there is no window manager to activate it again.
    EXPECT_EQ(dlg.focusWidget(), Edit(dlg, IDC_ZIP));
    EXPECT_EQ(Edit(dlg, IDC_ZIP)->selectedText(), QStringLiteral("02134"));
}

TEST_F(QtWindowTest, EscapeClosesTheCalculator) {
    CQtLevadiDlg dlg;
    ShowAndActivate(dlg);
    QTest::keyClick(Edit(dlg, IDC_ZIP), Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

// Records the account page's URL where the desktop's handler would open it.
class CUrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(QtWindowTest, AccountButtonOpensThePageThroughTheDesktop) {
    struct ROW {
        std::uint32_t nMID;
        const char* pszHost;
        const char* pszURL;
    };
    const ROW rows[] = {
        {12345, "127.0.0.1:8080", "http://127.0.0.1:8080/m.cgi?MID=12345&Login"},
        {4294967295u, "localhost", "http://localhost/m.cgi?MID=4294967295&Login"},
        {0, "localhost", "http://localhost/m.cgi?MID=0&Login"},
    };
    CUrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "Open");
    for (const ROW& row : rows) {
        ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, row.nMID));
        ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueAccountHost, row.pszHost));
        CQtLevadiDlg dlg;
        recorder.urls.clear();
        QTest::mouseClick(Button(dlg, IDC_ACCOUNT_LOGIN), Qt::LeftButton);
        ASSERT_EQ(recorder.urls.size(), 1u) << row.pszURL;
        EXPECT_EQ(recorder.urls[0].toString(QUrl::FullyEncoded).toStdString(), row.pszURL);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

// The query blocks the window's thread; the cleared rate line must be on the screen before it
// starts, not only once the answer is in.
class CPaintRecorder : public QObject {
public:
    CPaintRecorder(QLabel* pLabel, const ScriptedServer& server)
        : QObject(pLabel), m_pLabel(pLabel), m_server(server) {}
    // The label's text and the connections the server had seen, at each paint.
    std::vector<std::pair<QString, int>> paints;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pWatched == m_pLabel && pEvent->type() == QEvent::Paint) {
            paints.emplace_back(m_pLabel->text(), m_server.connections());
        }
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    QLabel* m_pLabel;
    const ScriptedServer& m_server;
};

TEST_F(QtWindowTest, ClearedRateLineIsPaintedBeforeTheQuery) {
    ScriptedServer server(
        ScriptedServer::Answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                               "6.25,Sales,MA,6.25,Suffolk,0,Allston,0,02134\r\n"));
    PointCalculatorAt(server.port(), 12345);
    CQtLevadiDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QLabel* pRate = Label(dlg, IDC_COMPUTED_RATE);
    pRate->setText(QStringLiteral("Computed Sales Tax: 1%"));
    QApplication::processEvents();

    auto* pRecorder = new CPaintRecorder(pRate, server);
    pRate->installEventFilter(pRecorder);
    QTest::keyClicks(Edit(dlg, IDC_ZIP), "02134");
    QTest::keyClick(Edit(dlg, IDC_ZIP), Qt::Key_Return);
    ASSERT_EQ(pRate->text(), QStringLiteral("Computed Sales Tax: 6.25%"));

    const auto cleared =
        std::find_if(pRecorder->paints.begin(), pRecorder->paints.end(),
                     [](const std::pair<QString, int>& paint) { return paint.first.isEmpty(); });
    ASSERT_NE(cleared, pRecorder->paints.end()) << "the cleared rate line was never painted";
    EXPECT_EQ(cleared->second, 0) << "painted only after the query had reached the server";
    EXPECT_EQ(server.connections(), 1);
}

// The combined rate's tooltip says when the rate is the lowest of several rates of the ZIP code,
// for that answer only: the next answer, or a new ZIP code, takes the sentence away, and a value
// the window does not read says nothing and leaves the rate as the rate line gives it.
TEST_F(QtWindowTest, CombinedRateTooltipSaysWhenTheRateIsTheLowestOfSeveral) {
    // A customer ID before the window opens (without one the Settings dialog would come up).
    PointCalculatorAt(1, 12345);
    CQtLevadiDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    QLabel* pRate = Label(dlg, IDC_COMPUTED_RATE);
    QLineEdit* pZip = Edit(dlg, IDC_ZIP);
    const auto notice = [](int nRates) {
        return QStringLiteral("ZIP code 91935 has %1 rates; the lowest is shown. Give the ZIP+4 "
                              "code or the street address for the exact one.")
            .arg(nRates);
    };
    const struct {
        const char* pszName;
        std::string fieldLine;
        QString toolTip;
    } cases[] = {
        {"lowest of three", "X-Rate-Precision: zip5-lowest-of-3\r\n", notice(3)},
        {"the next answer is the ZIP code's only rate", "X-Rate-Precision: zip5\r\n", QString()},
        {"lowest of two", "X-Rate-Precision: zip5-lowest-of-2\r\n", notice(2)},
        {"an older service", "", QString()},
        {"lowest of three again", "X-Rate-Precision: zip5-lowest-of-3\r\n", notice(3)},
        {"an absurd count", "X-Rate-Precision: zip5-lowest-of-99999999999\r\n", QString()},
        {"an unknown word", "X-Rate-Precision: nearby\r\n", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        ScriptedServer server(
            ScriptedServer::Answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + c.fieldLine +
                                   "\r\n7.75,Sales,CA,6,San Diego,0.25,Jamul,1.5,91935\r\n"));
        PointCalculatorAt(server.port(), 12345);
        pZip->selectAll();
        QTest::keyClicks(pZip, "91935");
        QTest::keyClick(pZip, Qt::Key_Return);
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(pRate->text(), QStringLiteral("Computed Sales Tax: 7.75%"));
        EXPECT_EQ(LabelText(dlg, IDC_CITY_RATE), "1.5%");
        EXPECT_EQ(pRate->toolTip(), c.toolTip);
    }

    // A new ZIP code clears the rate, and the sentence with it.
    ScriptedServer server(
        ScriptedServer::Answer("HTTP/1.1 200 OK\r\nX-Rate-Precision: zip5-lowest-of-3\r\n\r\n"
                               "7.75,Sales,CA,6,San Diego,0.25,Jamul,1.5,91935\r\n"));
    PointCalculatorAt(server.port(), 12345);
    pZip->selectAll();
    QTest::keyClicks(pZip, "91935");
    QTest::keyClick(pZip, Qt::Key_Return);
    ASSERT_EQ(pRate->toolTip(), notice(3));
    QTest::keyClick(pZip, Qt::Key_End);
    QTest::keyClick(pZip, Qt::Key_Backspace);
    EXPECT_EQ(pRate->text(), QString());
    EXPECT_EQ(pRate->toolTip(), QString());
}

} // namespace
} // namespace zentab::test

#include "qt_window_test.moc"
