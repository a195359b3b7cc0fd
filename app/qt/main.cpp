// zentab: the calculator as a Qt desktop program. It runs the calculator window until the user
// closes it; the window's logic is CLevadiDlg's.

#include "app/qt/levadi_window.h"
#include "app/qt/settings_window.h"
#include "app/qt/shown_probe.h"

#include "app/program_help.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before Qt starts, so that they work without a display.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(ZentabHelp(), stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zentab %s\n", ZentabVersion());
        return 0;
    }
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
