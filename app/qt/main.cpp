// zentab: the calculator as a Qt desktop program. It runs the calculator window until the user
// closes it; the window's logic is CLevadiDlg's.

#include "app/qt/levadi_window.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

// ZENTAB_EXIT_WHEN_SHOWN=1 makes the program print the wall-clock time at which its window was
// first painted ("shown-at <seconds since the epoch>") and quit; the start-up benchmark uses it.
class CShownProbe : public QObject {
public:
    explicit CShownProbe(QDialog* pDlg) : QObject(pDlg), m_pDlg(pDlg) {}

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
    QApplication::setWindowIcon(ProgramIcon());

    CQtLevadiDlg dlg;
    if (qEnvironmentVariableIntValue("ZENTAB_EXIT_WHEN_SHOWN") != 0) {
        dlg.installEventFilter(new CShownProbe(&dlg));
    }
    // However the calculator ends, the program ends with it.
    dlg.exec();
    return 0;
}
