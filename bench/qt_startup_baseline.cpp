// The least a Qt Widgets program does before its first window paints: an empty dialog of the
// calculator's size with one label. bench/run-qt-startup.sh times it beside zentab, in the same
// run, so that the machine's load affects both alike. Prints "shown-at SECONDS" at the first
// paint and quits, as zentab does with ZENTAB_EXIT_WHEN_SHOWN=1.

#include "app/qt/shown_probe.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dlg;
    dlg.setFixedSize(294, 319);
    auto* pLabel = new QLabel(QStringLiteral("Orvellan"), &dlg);
    pLabel->setGeometry(6, 5, 282, 23);
    dlg.installEventFilter(new CShownProbe(&dlg));
    dlg.exec();
    return 0;
}
