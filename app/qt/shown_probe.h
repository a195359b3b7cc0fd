#pragma once
// A probe for start-up timing: at the dialog's first paint it prints the wall-clock time
// ("shown-at <seconds since the epoch>") and closes the dialog. zentab installs it when
// ZENTAB_EXIT_WHEN_SHOWN=1; the start-up benchmark's empty baseline dialog installs it too, so
// both are timed to the same event.

#include <QObject>

class QDialog;

class CShownProbe : public QObject {
public:
    explicit CShownProbe(QDialog* pDlg);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    QDialog* m_pDlg;
    bool m_bSeen = false;
};
