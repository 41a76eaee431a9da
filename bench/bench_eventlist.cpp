// Measures the main window's event list as a flash fills it: one Add_Item
// per line, each with its yield, headless, at the pace of a flash on a
// 921600 baud line (two lines a block, 1.44 ms a block). A 256 KiB image
// logs over 4,000 lines; the time a line costs must stay small however long
// the list grows. Prints its figures; asserts nothing.
#include "testmainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir directory;
    AppSettings settings;
    settings.ComPortDirectory = directory.path();
    TestMainWindow mainWindow(settings, directory.path());
    mainWindow.window.show();
    mainWindow.controller.setWindowEnabled(true);
    mainWindow.controller.showList();
    // The flows' lines reach the list through the controller.
    EventLog &log = mainWindow.controller;

    constexpr int kLines = 10000;
    constexpr int kStretch = 1000;
    constexpr qint64 kLineGapNs = 720000;
    QElapsedTimer clock;
    clock.start();
    qint64 spent = 0;
    qint64 worst = 0;
    qint64 allSpent = 0;
    for (int line = 1; line <= kLines; ++line) {
        const qint64 due = qint64(line) * kLineGapNs;
        while (clock.nsecsElapsed() < due) {
        }
        const qint64 before = clock.nsecsElapsed();
        log.Add_Item(QStringLiteral("sende Blocknummer: %1").arg(line));
        const qint64 cost = clock.nsecsElapsed() - before;
        spent += cost;
        worst = qMax(worst, cost);
        if (line % kStretch == 0) {
            std::printf("lines %5d-%5d: %6.1f us a line on average, worst %6.1f us\n", line - kStretch + 1, line,
                        double(spent) / kStretch / 1000.0, double(worst) / 1000.0);
            allSpent += spent;
            spent = 0;
            worst = 0;
        }
    }
    std::printf("%d lines: %.3f s in Add_Item, %.1f %% of the line time\n", kLines, double(allSpent) / 1e9,
                100.0 * double(allSpent) / double(kLines * kLineGapNs));
    return 0;
}
