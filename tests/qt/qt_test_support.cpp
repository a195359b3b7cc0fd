#include "tests/qt/qt_test_support.h"

#include "support/settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace zentab::test {

namespace {

// One QApplication for the whole test process, made before the first test and destroyed after
// the last, while the test framework still runs.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char szName[] = "zentab-test";
        static char* argv[] = {szName, nullptr};
        m_pApp = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_pApp.reset(); }

private:
    std::unique_ptr<QApplication> m_pApp;
};

[[maybe_unused]] ::testing::Environment* const pQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

constexpr char szModalWatcher[] = "zentab-modal-watcher";

} // namespace

void PointCalculatorAt(std::uint16_t nPort, std::uint32_t nMID) {
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueMID, nMID));
    ASSERT_TRUE(SetSettingString(szSectionZentab, "", szValueRateHost, "127.0.0.1"));
    ASSERT_TRUE(SetSettingDWORD(szSectionZentab, "", szValueRatePort, nPort));
}

void HandleNextModal(std::function<void(QWidget*)> pfnHandle) {
    auto* pTimer = new QTimer(qApp);
    pTimer->setObjectName(QString::fromLatin1(szModalWatcher));
    auto pClock = std::make_shared<QElapsedTimer>();
    pClock->start();
    pTimer->setInterval(10);
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, pClock, pfnHandle] {
        QWidget* pModal = QApplication::activeModalWidget();
        if (pModal != nullptr && pModal->isVisible()) {
            pTimer->stop();
            pTimer->deleteLater();
            pfnHandle(pModal);
            return;
        }
        if (pClock->elapsed() > 30000) {
            pTimer->stop();
            pTimer->deleteLater();
            ADD_FAILURE() << "no modal window appeared";
        }
    });
    pTimer->start();
}

void StopWatchingModals() {
    for (QTimer* pTimer : qApp->findChildren<QTimer*>(QString::fromLatin1(szModalWatcher))) {
        pTimer->stop();
        pTimer->deleteLater();
    }
    QApplication::processEvents();
}

void CloseNextMessageBox(SEEN_MESSAGE_BOX* pSeen) {
    HandleNextModal([pSeen](QWidget* pModal) {
        auto* pBox = qobject_cast<QMessageBox*>(pModal);
        if (pBox == nullptr) {
            ADD_FAILURE() << "the modal window is not a message box: "
                          << pModal->metaObject()->className();
            pModal->close();
            return;
        }
        pSeen->bSeen = true;
        pSeen->text = pBox->text();
        pSeen->title = pBox->windowTitle();
        pSeen->icon = pBox->icon();
        pSeen->nButtons = static_cast<int>(pBox->buttons().size());
        pSeen->bOkButton = pBox->button(QMessageBox::Ok) != nullptr;
        for (QLabel* pLabel : pBox->findChildren<QLabel*>()) {
            if (pLabel->text() == pBox->text()) {
                pSeen->textFont = pLabel->font();
            }
        }
        if (pSeen->bOkButton) {
            pSeen->buttonFont = pBox->button(QMessageBox::Ok)->font();
        }
        const QCursor* pCursor = QApplication::overrideCursor();
        pSeen->bWaitCursor = pCursor != nullptr && pCursor->shape() == Qt::WaitCursor;
        if (QAbstractButton* pOk = pBox->button(QMessageBox::Ok)) {
            pOk->click();
        } else {
            pBox->close();
        }
    });
}

} // namespace zentab::test
