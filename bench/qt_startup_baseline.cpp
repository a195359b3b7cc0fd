// The least a Qt Widgets program does before its first window paints: an empty dialog of the
// calculator's size with one label. bench/run-qt-startup.sh times it beside zentab, in the same
// run, so that the machine's load affects both alike. Prints "shown-at SECONDS" at the first
// paint and quits, as zentab does with ZENTAB_EXIT_WHEN_SHOWN=1.

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

class CFirstPaint : public QObject {
public:
    explicit CFirstPaint(QDialog* pDlg) : QObject(pDlg), m_pDlg(pDlg) {}

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pWatched == m_pDlg && pEvent->type() == QEvent::Paint && !m_bSeen) {
            m_bSeen = true;
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
            std::printf("shown-at %lld.%06lld\n", static_cast<long long>(us / 1000000),
                        static_cast<long long>(us % 1000000));
            std::fflush(stdout);
            QTimer::singleShot(0, m_pDlg, &QDialog::reject);
        }
        return QObject::eventFilter(pWatched, pEvent);
    }

private:
    QDialog* m_pDlg;
    bool m_bSeen = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dlg;
    dlg.setFixedSize(294, 319);
    auto* pLabel = new QLabel(QStringLiteral("Orvellan"), &dlg);
    pLabel->setGeometry(6, 5, 282, 23);
    dlg.installEventFilter(new CFirstPaint(&dlg));
    dlg.exec();
    return 0;
}
