#pragma once
// Helpers for the tests of the Qt front end: one QApplication per test process, settings that
// point the calculator at a rate service, and a watcher that closes the next modal window.

#include "app/qt/levadi_window.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

namespace zentab::test {

// Writes MID, RateHost=127.0.0.1 and RatePort into the settings store of the current
// XDG_CONFIG_HOME (the IsolatedTest's folder).
void PointCalculatorAt(std::uint16_t nPort, std::uint32_t nMID);

// What a message box looked like while it was up.
struct SEEN_MESSAGE_BOX {
    bool bSeen = false;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int nButtons = 0;
    bool bOkButton = false;
    bool bWaitCursor = false; // the wait cursor was still up while the box showed
    QFont textFont;           // the font its message is drawn in
    QFont buttonFont;         // the font of its OK button
};

// Polls for the next modal window and hands it to pfnHandle, which must close it. Gives up after
// 30 s, closing whatever modal window is up, so that a missing window fails the test rather than
// hanging it.
void HandleNextModal(std::function<void(QWidget*)> pfnHandle);
// Stops every watcher of HandleNextModal still waiting, for a step that may show no window.
void StopWatchingModals();
// Records the next message box into *pSeen and clicks its OK button.
void CloseNextMessageBox(SEEN_MESSAGE_BOX* pSeen);

// The widgets of the calculator by control ID.
inline QLineEdit* Edit(const CQtLevadiDlg& dlg, int nID) {
    return qobject_cast<QLineEdit*>(dlg.Control(nID));
}
inline QLabel* Label(const CQtLevadiDlg& dlg, int nID) {
    return qobject_cast<QLabel*>(dlg.Control(nID));
}
inline QPushButton* Button(const CQtLevadiDlg& dlg, int nID) {
    return qobject_cast<QPushButton*>(dlg.Control(nID));
}
inline std::string LabelText(const CQtLevadiDlg& dlg, int nID) {
    return Label(dlg, nID)->text().toStdString();
}

} // namespace zentab::test
