// The main window over the demo as scripts/demo.sh starts it, headless and
// driven through its controls' object names: each button a newcomer tries
// meets the server or the device it needs.

#include "core/settings.h"
#include "demosetup.h"
#include "dialoganswers.h"
#include "samplecatalogue.h"
#include "testmainwindow.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using namespace dialoganswers;

namespace {

// Restated from the README's table of the demo.
constexpr char kDeviceLine[] = "ZELKORVA FW V166 (COMPORT: 3)";
// The device's answer to "ver" once flashed with the server's firmware.
constexpr char kVersionAnswer[] = "ZEL_KORVA FW V167";

// Hidden windows are passed over, so a form that exists but is not shown counts as not found.
// Callers check for nullptr before they use the result.
QWidget *topLevel(const char *name)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String(name) && window->isVisible())
            return window;
    }
    return nullptr;
}

// With the texts as a list, contains() asks for a whole line that matches exactly, not for a part
// of one.
QStringList listLines(const QListWidget *list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    return lines;
}

} // namespace

// All tests share one demo, one simulated device and one window, and Qt Test runs them in the
// order they are declared. That order matters: the first test flashes the firmware to V167, and
// the terminal test waits for V167 in the device's answer.
class DemoWindowTest : public QObject {
    Q_OBJECT

private:
    // Usable only between initTestCase and cleanupTestCase, while m_main holds the window.
    template<typename T>
    T *control(const char *name) const
    {
        return m_main->control<T>(name);
    }

    // Every test can begin with this, whatever the one before left behind: it clicks only when no
    // device is connected. The state is compared without waiting, so the connection must stand by
    // the time the click returns.
    void connectDevice()
    {
        if (m_main->controller.state().connection != MainWindowState::Connection::Device) {
            QTRY_VERIFY(control<QPushButton>("verbinden")->isEnabled());
            QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        }
        QCOMPARE(m_main->controller.state().connection, MainWindowState::Connection::Device);
    }

    // Members are destroyed in reverse order, so the demo outlives the window even when a run ends
    // without cleanupTestCase.
    DemoSetup m_demo;
    std::unique_ptr<TestMainWindow> m_main;
    Watchdog m_watchdog;

private Q_SLOTS:
    void initTestCase()
    {
        // start() returns an empty line when the servers did not come up, and nothing after this
        // would work without them.
        QVERIFY(!m_demo.start(samplecatalogue::directory()).isEmpty());
        // As the script exports them for the window.
        const QProcessEnvironment environment = DemoSetup::environment();
        // DemoSetup hands these variables only to the server process. The window runs inside the
        // test's own process, so they have to be set here as well.
        for (const char *name : {"ZELKORVA_MAIL_PASSWORD", "ZELKORVA_CATALOGUE_KEY"})
            qputenv(name, environment.value(QLatin1String(name)).toUtf8());
        const SettingsLoad load = loadSettings(m_demo.file(QStringLiteral("zelkorva.ini")));
        QVERIFY2(load.problems.isEmpty(), qPrintable(load.problems.join(u'|')));
        m_main = std::make_unique<TestMainWindow>(load.settings, m_demo.directory());
        m_main->window.show();
        // No question at start: the demo offers no newer program.
        m_main->controller.runStartup();
        // The list must already show the device with its first firmware, V166. The flash test
        // later waits for the same entry to read V167.
        QCOMPARE(control<QComboBox>("Comboport")->currentText(), QLatin1String(kDeviceLine));
    }

    // Qt Test calls this after every test function, so something unexpected is reported with the
    // test in which it happened.
    void cleanup()
    {
        QVERIFY2(m_watchdog.unexpected().isEmpty(), qPrintable(m_watchdog.unexpected().join(u'|')));
        m_watchdog.reset();
    }

    void cleanupTestCase()
    {
        // The window goes first, while the servers and the device it uses are still running.
        // stop() then also checks for exit code 0 and that the device's port is gone.
        m_main.reset();
        QVERIFY(m_demo.stop());
    }

    void connectOffersTheNewerFirmwareAndFirmwareUpdateFlashesIt()
    {
        connectDevice();
        // The maker's web server, over HTTPS with the demo's certificate.
        QTRY_VERIFY(control<QLabel>("Label2")->isVisible());
        MessageBoxAnswer search;
        MessageBoxAnswer download;
        // Both answers are arranged before the button is clicked, because the boxes open while
        // that click is still being handled. The second is arranged inside the first handler,
        // before its Yes is clicked, since that click leads on to the download question.
        answerNext<QMessageBox>([&](QMessageBox *box) {
            search.title = box->windowTitle();
            answerNextMessageBox(QMessageBox::Yes, &download);
            box->button(QMessageBox::Yes)->click();
        });
        QTest::mouseClick(control<QPushButton>("Command7"), Qt::LeftButton);
        // Nothing waits here: when the click returns, both questions are answered and the flash is
        // done.
        QCOMPARE(search.title, QStringLiteral("Firmware-Update suchen?"));
        QVERIFY2(download.text.startsWith(QStringLiteral("Auf dem Server befindet sich Firmwareversion V 1.67. ")), qPrintable(download.text));
        QVERIFY(listLines(control<QListWidget>("List1")).contains(QStringLiteral("Erfolgreich geflasht!")));
        QVERIFY(m_demo.read(QStringLiteral("flashed.bin")).startsWith("ZEL_KORVA demo firmware V 1.67\r\n"));
        // The flash ends the connection and lists the ports anew; the
        // device runs the new firmware.
        QTRY_COMPARE(control<QComboBox>("Comboport")->currentText(), QStringLiteral("ZELKORVA FW V167 (COMPORT: 3)"));
        // The flash has ended the connection, so this clicks the connect button again and the
        // label shows what the device reports now.
        connectDevice();
        QVERIFY(control<QLabel>("vers")->text().contains(QStringLiteral("167")));
    }

    void configurationWindowSavesAndUploads()
    {
        connectDevice();
        QTest::mouseClick(control<QPushButton>("Command10"), Qt::LeftButton);
        // The form must be visible as soon as the click returns; the check after it keeps a null
        // pointer out of the findChild calls.
        QWidget *form = topLevel("Form2");
        QVERIFY(form);
        // An image without values: every line, and the speed, is the user's choice.
        for (int i = 0; i < 6; ++i)
            form->findChild<QComboBox *>(QStringLiteral("displayzeile%1").arg(i))->setCurrentIndex(i);
        form->findChild<QComboBox *>(QStringLiteral("displayzeile7"))->setCurrentIndex(0);
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("Command3")), Qt::LeftButton);
        QTRY_VERIFY(listLines(control<QListWidget>("List1")).contains(QStringLiteral("Erfolgreich übertragen!")));
        // The main window is disabled for a while, and the next test's clicks would not reach its
        // controls until it is enabled again.
        QTRY_VERIFY(m_main->window.isEnabled());
    }

    void terminalRemoteAndReport()
    {
        connectDevice();
        // The mails already there are listed first, so the comparison below counts just the one
        // this test adds.
        const QStringList before = m_demo.mails();
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        auto *view = control<QPlainTextEdit>("terminal");
        QTest::keyClicks(control<QLineEdit>("telnetsendbox"), QStringLiteral("ver"));
        // Typing alone sends nothing; the Return key submits the line.
        QTest::keyClick(control<QLineEdit>("telnetsendbox"), Qt::Key_Return);
        QTRY_VERIFY(view->toPlainText().contains(QLatin1String(kVersionAnswer)));

        QTest::mouseClick(control<QPushButton>("Command9"), Qt::LeftButton);
        QTRY_VERIFY(view->toPlainText().contains(QStringLiteral("++CONNECTED TO SERVER!")));
        // The service server's own "ver", answered through the terminal.
        QTRY_VERIFY(m_demo.read(QStringLiteral("service.log")).contains(kVersionAnswer));

        QTest::mouseClick(control<QPushButton>("Command3"), Qt::LeftButton);
        QTRY_VERIFY(view->toPlainText().contains(QStringLiteral("DATEI ERFOLGREICH GESENDET!")));
        // The count is compared without waiting, so the mail must already be stored when the
        // terminal reports success.
        QCOMPARE(m_demo.mails().size(), before.size() + 1);
        QTest::mouseClick(control<QPushButton>("Command2"), Qt::LeftButton);
    }

    void tunnelWindowRelaysFrames()
    {
        connectDevice();
        QTest::mouseClick(control<QPushButton>("Command6"), Qt::LeftButton);
        QWidget *tunnel = topLevel("Form3");
        QVERIFY(tunnel);
        auto *log = tunnel->findChild<QTextEdit *>(QStringLiteral("log"));
        QVERIFY(log);
        // The connection data must have been found before the button is clicked.
        QTRY_VERIFY(log->toPlainText().contains(QStringLiteral("++CONNECTIONDATA FOUND!")));
        QTest::mouseClick(tunnel->findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
        QTRY_VERIFY(log->toPlainText().contains(QStringLiteral("++CONNECTED TO SERVER!")));
        // The relay's log shows that a frame reached it and was returned; CAN_LOG.txt then shows
        // that the window received one. Together they cover both directions.
        QTRY_VERIFY(m_demo.read(QStringLiteral("relay.log")).contains("(sent back)"));
        QTRY_VERIFY(m_demo.read(QStringLiteral("CAN_LOG.txt")).contains("RX FROM SERVER:"));
        QTest::mouseClick(tunnel->findChild<QPushButton *>(QStringLiteral("Command3")), Qt::LeftButton);
        tunnel->close();
        // Closing the tunnel must hand the main window's controls back; the wait allows for that
        // happening a little later.
        QTRY_VERIFY(control<QWidget>("frame_config")->isEnabled());
    }
};

// Widgets need a QApplication, which this main creates, unlike the guiless one.
QTEST_MAIN(DemoWindowTest)
#include "tst_demo_window.moc"
