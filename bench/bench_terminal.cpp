// Measures the main window's terminal under a flood: the device simulator
// sends 8 MiB of its flood text as fast as the pty takes it, in writes of
// 512 bytes, to the terminal of a connected window (headless). Prints the
// time to show it all, the time of the first and of the last MiB (a cost
// that grew with the text would show as a slower last MiB), the worst
// latency of a click during the flood, and the peak memory; checks at the
// end that the terminal text is exactly what the device sent. Asserts
// nothing else.
#include "benchfigures.h"
#include "floodtext.h"
#include "service/servicechannel.h"
#include "simulateddevice.h"
#include "testmainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kCom = 3;
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFloodBytes = 8 * kMiB;
constexpr int kPieceBytes = 512;
constexpr int kClickEveryMs = 50;
constexpr int kGiveUpMs = 300000;

void click(QWidget *widget)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

void pressKey(QWidget *widget, int key, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Whether `text` is `head`, the first `floodBytes` of the flood and `tail`,
// compared a line at a time without a copy of the whole.
bool sentExactly(const QString &text, const QString &head, qint64 floodBytes, const QString &tail)
{
    if (text.size() != head.size() + floodBytes + tail.size() || !text.startsWith(head) || !text.endsWith(tail))
        return false;
    const QStringView flood = QStringView(text).mid(head.size(), floodBytes);
    qint64 at = 0;
    for (qint64 number = 1; at < floodBytes; ++number) {
        const QByteArray line = floodtext::line(number).left(floodBytes - at);
        if (flood.mid(at, line.size()) != QLatin1StringView(line))
            return false;
        at += line.size();
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir directory;
    SimulatedDevice device(directory.path(), kCom,
                           {"--terminal", "--terminal-flood-bytes", QString::number(kFloodBytes), "--terminal-flood-piece",
                            QString::number(kPieceBytes)});
    if (!device.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(device.errorText()));
        return 1;
    }
    AppSettings settings;
    settings.ComPortDirectory = directory.path();
    TestMainWindow mainWindow(settings, directory.path());
    Form1 &window = mainWindow.window;
    window.show();
    mainWindow.controller.runStartup();
    click(mainWindow.control<QPushButton>("verbinden"));
    if (mainWindow.controller.state().connection != MainWindowState::Connection::Device) {
        std::fprintf(stderr, "no connect: %s\n", qPrintable(mainWindow.statusText()));
        return 1;
    }
    click(mainWindow.control<QPushButton>("Command1"));
    Terminal &terminal = mainWindow.controller.serviceChannel().terminal();
    auto *view = mainWindow.control<QPlainTextEdit>("terminal");
    auto *input = mainWindow.control<QLineEdit>("telnetsendbox");
    if (!terminal.isOpen() || !view || !input) {
        std::fprintf(stderr, "the terminal did not open\n");
        return 1;
    }
    // What the device sends is checked piece by piece at the end: a copy of
    // it held here would count in the window's peak, and freeing a large
    // temporary would change how the allocator serves the window later.
    const QString before = terminal.text() + QStringLiteral("flood\r\n");
    const qint64 floodStart = before.size();
    const QString prompt = QStringLiteral("ZK> ");
    const qint64 expectedSize = floodStart + kFloodBytes + prompt.size();
    const double rssBefore = statusMiB("VmRSS");

    // A probe button of the window, clicked by a timer: the time from the
    // posted click to its handler is what a user's click waits.
    auto *probe = new QPushButton(QStringLiteral("probe"), window.centralWidget());
    probe->setGeometry(0, 0, 40, 20);
    QElapsedTimer clock;
    qint64 postedAt = -1;
    qint64 worstClickNs = 0;
    int clicks = 0;
    QObject::connect(probe, &QPushButton::clicked, [&] {
        if (postedAt >= 0) {
            worstClickNs = qMax(worstClickNs, clock.nsecsElapsed() - postedAt);
            ++clicks;
            postedAt = -1;
        }
    });
    QTimer clicker;
    clicker.setInterval(kClickEveryMs);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (postedAt >= 0)
            return;
        postedAt = clock.nsecsElapsed();
        const QPointF at(10, 10);
        QCoreApplication::postEvent(probe, new QMouseEvent(QEvent::MouseButtonPress, at, probe->mapToGlobal(at),
                                                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(probe, new QMouseEvent(QEvent::MouseButtonRelease, at, probe->mapToGlobal(at),
                                                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    });

    // When the text passes each MiB of the flood.
    QList<qint64> mibAt;
    int pieces = 0;
    QEventLoop loop;
    QObject::connect(&mainWindow.session.terminalPort, &SerialPort::serialEvent, &loop, [&] {
        ++pieces;
        const qint64 received = terminal.text().size() - floodStart;
        while (mibAt.size() < kFloodBytes / kMiB && received >= (mibAt.size() + 1) * kMiB)
            mibAt << clock.nsecsElapsed();
        if (terminal.text().size() >= expectedSize)
            loop.quit();
    });
    QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);

    input->setText(QStringLiteral("flood"));
    clock.start();
    clicker.start();
    pressKey(input, Qt::Key_Return, QStringLiteral("\r"));
    loop.exec();
    // What waits for the next frame is shown, as the window does.
    QCoreApplication::processEvents();
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    const qint64 allNs = clock.nsecsElapsed();
    clicker.stop();

    const bool exact = sentExactly(terminal.text(), before, kFloodBytes, prompt);
    const qint64 shownChars = view->document()->characterCount() - 1;
    if (mibAt.size() < kFloodBytes / kMiB) {
        std::printf("the flood did not arrive in time: %lld of %lld bytes\n", terminal.text().size() - floodStart,
                    kFloodBytes);
        return 1;
    }
    const double firstMiB = double(mibAt.first()) / 1e9;
    const double lastMiB = double(mibAt.last() - mibAt.at(mibAt.size() - 2)) / 1e9;
    std::printf("%lld MiB of flood in %d serial events, pieces of up to %d bytes\n", kFloodBytes / kMiB, pieces,
                kPieceBytes);
    std::printf("shown in %.3f s: %.2f MB/s (goal: at least 1 MB/s)\n", double(allNs) / 1e9,
                double(kFloodBytes) / 1e6 / (double(allNs) / 1e9));
    for (int mib = 0; mib < mibAt.size(); ++mib) {
        const qint64 from = mib == 0 ? 0 : mibAt.at(mib - 1);
        std::printf("  MiB %d: %.3f s\n", mib + 1, double(mibAt.at(mib) - from) / 1e9);
    }
    std::printf("first MiB %.3f s, last MiB %.3f s, last/first %.2f\n", firstMiB, lastMiB, lastMiB / firstMiB);
    std::printf("clicks answered during the flood: %d, worst %.2f ms (goal: under 100 ms)\n", clicks,
                double(worstClickNs) / 1e6);
    std::printf("memory: %.1f MiB before the flood, %.1f MiB after, peak (VmHWM) %.1f MiB\n", rssBefore,
                statusMiB("VmRSS"), statusMiB("VmHWM"));
    std::printf("terminal text %s what the device sent (%lld bytes); the view holds %lld characters\n",
                exact ? "equals" : "DIFFERS FROM", expectedSize, shownChars);
    return exact ? 0 : 1;
}
