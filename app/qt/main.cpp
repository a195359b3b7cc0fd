// zentab: the calculator as a Qt desktop program. It runs the calculator window until the user
// closes it; the window's logic is CLevadiDlg's.

#include "app/qt/levadi_window.h"
#include "app/qt/settings_window.h"
#include "app/qt/shown_probe.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(ProgramIcon());

    // ZENTAB_EXIT_WHEN_SHOWN=1: print the time of the calculator's first paint and quit (start-up
    // benchmark, which runs without a customer ID and measures the calculator alone).
    const bool bProbe = qEnvironmentVariableIntValue("ZENTAB_EXIT_WHEN_SHOWN") != 0;
    // A calculator that was never set up asks for its settings before it opens.
    if (!bProbe) {
        OpenSettingsWhenNotSetUp();
    }
    CQtLevadiDlg dlg;
    if (bProbe) {
        dlg.installEventFilter(new CShownProbe(&dlg));
    }
    // However the calculator ends, the program ends with it.
    dlg.exec();
    return 0;
}
