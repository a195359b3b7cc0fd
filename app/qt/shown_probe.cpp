#include "app/qt/shown_probe.h"

#include <QDialog>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>

CShownProbe::CShownProbe(QDialog* pDlg) : QObject(pDlg), m_pDlg(pDlg) {}

bool CShownProbe::eventFilter(QObject* pWatched, QEvent* pEvent) {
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
