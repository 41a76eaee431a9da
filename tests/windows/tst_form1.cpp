// The main window, headless, driven through its controls' object names, with
// simulated devices on real pseudo-terminals and real local web servers.
#include "app/form1.h"
#include "app/settings.h"
#include "app/twips.h"
#include "platform/installersignature.h"
#include "platform/serialport.h"
#include "platform/webdownload.h"
#include "simulateddevice.h"
#include "testcertificate.h"
#include "testwebserver.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Answers the next modal message box with `answer` and keeps its texts.
struct MessageBoxAnswer {
    QString title;
    QString text;
};

void answerNextMessageBox(QMessageBox::StandardButton answer, MessageBoxAnswer *seen)
{
    QTimer::singleShot(50, [answer, seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            answerNextMessageBox(answer, seen);
            return;
        }
        seen->title = box->windowTitle();
        seen->text = box->text();
        box->button(answer)->click();
    });
}

QStringList comboLines(const QComboBox *combo)
{
    QStringList lines;
    for (int i = 0; i < combo->count(); ++i)
        lines << combo->itemText(i);
    return lines;
}

} // namespace

class Form1Test : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_ports;
    QTemporaryDir m_programDir;
    TestCertificate m_certificate;
    TestWebServer m_maker;
    TestWebServer m_updates;
    AppSettings m_settings;
    std::unique_ptr<SerialPort> m_devicePort;
    std::unique_ptr<SerialPort> m_terminalPort;
    std::unique_ptr<WebDownload> m_web;
    std::unique_ptr<InstallerSignatureCheck> m_signatureCheck;
    std::unique_ptr<Form1> m_window;

    std::unique_ptr<SimulatedDevice> startDevice(int com, const QStringList &options = {})
    {
        return SimulatedDevice::started(m_ports.path(), com, options);
    }

    template<typename T>
    T *control(const char *name) const
    {
        T *found = m_window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning() << "no control" << name;
        return found;
    }

    void startWindow()
    {
        m_window = std::make_unique<Form1>(Form1Context{*m_devicePort, *m_terminalPort, *m_web, m_settings,
                                                        *m_signatureCheck, m_programDir.path()});
        m_window->show();
        m_window->runStartup();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
        QVERIFY(m_maker.startHttps(m_certificate));
        QVERIFY(m_updates.startHttp());
    }

    void init()
    {
        m_settings = AppSettings{};
        m_settings.ComPortDirectory = m_ports.path();
        m_settings.MakerWebServerHost = QStringLiteral("127.0.0.1");
        m_settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        m_settings.HttpsPort = m_maker.port();
        m_settings.HttpPort = m_updates.port();
        m_settings.CaCertificates = m_certificate.certificateFile();
        m_devicePort = std::make_unique<SerialPort>(SerialPortOptions{m_ports.path(), kTestPollMicroseconds});
        m_terminalPort = std::make_unique<SerialPort>(SerialPortOptions{m_ports.path(), kTestPollMicroseconds});
        WebDownloadOptions web;
        web.caCertificatesFile = m_settings.CaCertificates;
        m_web = std::make_unique<WebDownload>(web);
        m_signatureCheck = makeInstallerSignatureCheck(*m_web, {});
        m_updates.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA.txt"), 200, "5,1.05");
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "100,1.00");
    }

    void cleanup()
    {
        m_window.reset();
    }

    void startupListsPortsAndSelectsTheLastDevice()
    {
        auto first = startDevice(3);
        auto silent = startDevice(5, {"--silent"});
        auto second = startDevice(7, {"--fw", "170"});
        startWindow();

        QCOMPARE(m_window->objectName(), QStringLiteral("Form1"));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("HALDEWIK ZEL_KORVA V1.05"));
        auto *ports = control<QComboBox>("Comboport");
        QVERIFY(ports);
        QCOMPARE(comboLines(ports),
                 (QStringList{"ZELKORVA FW V166 (COMPORT: 3)", "COM 5 verfügbar", "ZELKORVA FW V170 (COMPORT: 7)"}));
        QCOMPARE(ports->currentIndex(), 2);
        QCOMPARE(m_window->state().List3, (QStringList{"3", "5", "7"}));
        QVERIFY(control<QPushButton>("verbinden")->isEnabled());
        QVERIFY(control<QPushButton>("Command100")->isEnabled());
        QVERIFY(control<QPushButton>("Command17")->isEnabled());
        QCOMPARE(m_window->statusText(), QStringLiteral("READY"));
        QVERIFY(m_window->isEnabled());

        QVERIFY(control<QGroupBox>("Frame_verbinden")->isVisible());
        QVERIFY(!control<QGroupBox>("frame_config")->isVisible());
        QVERIFY(!control<QGroupBox>("telnet")->isVisible());
        QVERIFY(!control<QListWidget>("List1")->isVisible());
        const qreal dpi = m_window->screen()->logicalDotsPerInch();
        QCOMPARE(m_window->size(), QSize(twipsToPixels(3800, dpi), twipsToPixels(4380, dpi)));
        QCOMPARE(control<QPushButton>("Command7")->geometry(),
                 QRect(twipsToPixels(120, dpi), twipsToPixels(960, dpi), twipsToPixels(3375, dpi), twipsToPixels(255, dpi)));
        QCOMPARE(control<QPushButton>("Command8")->text(), QStringLiteral("VERBINDUNG TRENNEN"));
    }

    void noSecondStartupInsideTheFirst()
    {
        auto device = startDevice(3);
        auto silent = startDevice(5, {"--silent"});
        m_window = std::make_unique<Form1>(Form1Context{*m_devicePort, *m_terminalPort, *m_web, m_settings,
                                                        *m_signatureCheck, m_programDir.path()});
        m_window->show();
        // The scan yields between ports; what runs then sees the refresh
        // disabled, and a start-up asked for then does not start.
        bool refreshEnabledDuringScan = true;
        QTimer::singleShot(0, m_window.get(), [&] {
            refreshEnabledDuringScan = control<QPushButton>("Command100")->isEnabled();
            m_window->runStartup();
        });
        m_window->runStartup();
        QVERIFY(!refreshEnabledDuringScan);
        QCOMPARE(comboLines(control<QComboBox>("Comboport")), (QStringList{"ZELKORVA FW V166 (COMPORT: 3)", "COM 5 verfügbar"}));
        QCOMPARE(m_window->state().List3, (QStringList{"3", "5"}));
        QVERIFY(control<QPushButton>("Command100")->isEnabled());
    }

    void noPortLeavesConnectDisabled()
    {
        startWindow();
        QCOMPARE(control<QComboBox>("Comboport")->count(), 0);
        QVERIFY(m_window->state().List3.isEmpty());
        QVERIFY(!control<QPushButton>("verbinden")->isEnabled());
        QCOMPARE(m_window->statusText(), QStringLiteral("READY"));
    }

    void silentPortsAloneSelectNothing()
    {
        auto silent = startDevice(4, {"--silent"});
        startWindow();
        QCOMPARE(comboLines(control<QComboBox>("Comboport")), QStringList{"COM 4 verfügbar"});
        QCOMPARE(control<QComboBox>("Comboport")->currentIndex(), -1);
        QVERIFY(!control<QPushButton>("verbinden")->isEnabled());
        // The user's choice enables it.
        control<QComboBox>("Comboport")->setCurrentIndex(0);
        QVERIFY(control<QPushButton>("verbinden")->isEnabled());
    }

    void refreshFollowsAMovedDeviceAndConnectUsesIt()
    {
        auto device = startDevice(3);
        startWindow();
        QCOMPARE(m_window->state().List3, QStringList{"3"});
        device.reset();
        auto moved = startDevice(9);
        QTest::mouseClick(control<QPushButton>("Command100"), Qt::LeftButton);
        QCOMPARE(comboLines(control<QComboBox>("Comboport")), QStringList{"ZELKORVA FW V166 (COMPORT: 9)"});
        QCOMPARE(m_window->state().List3, QStringList{"9"});
        QVERIFY(control<QPushButton>("Command100")->isEnabled());

        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        QCOMPARE(m_window->lastConnect().outcome, ConnectResult::Outcome::Connected);
        QCOMPARE(m_devicePort->portNumber(), 9);
        QCOMPARE(m_terminalPort->portNumber(), 9);
    }

    void connectShowsTheIdentityAndDisconnectReturns()
    {
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "167,1.67");
        auto device = startDevice(3, {"--serial", "0F0B1705", "--hw", "3", "--stage", "180", "--fw", "166"});
        startWindow();
        auto *vers = control<QLabel>("vers");
        QMouseEvent hover(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vers, &hover);
        QVERIFY2(vers->toolTip().isEmpty(), "no tooltip before a connect");

        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        QCOMPARE(m_window->statusText(), QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
        QVERIFY(!control<QGroupBox>("Frame_verbinden")->isVisible());
        QVERIFY(control<QGroupBox>("frame_config")->isVisible());
        QCOMPARE(vers->text(), QStringLiteral("FIRMWARE V166"));
        QCOMPARE(control<QLabel>("Label5")->text(), QStringLiteral("SERIENNUMMER: 0F0B1705"));
        QCOMPARE(control<QLabel>("hwversion")->text(), QStringLiteral("HARDWAREVERSION: V3"));
        for (const char *name : {"Command4", "Command6", "Command1"})
            QVERIFY2(control<QPushButton>(name)->isEnabled(), name);
        QVERIFY(control<QPushButton>("verbinden")->isEnabled());
        QVERIFY(QFile::exists(m_programDir.filePath(QStringLiteral("0F0B1705.eep"))));

        const QString tooltip = QStringLiteral("Herstellungsdatum des ZEL-KORVA Interfaces: 15.11.23! Das Gerät wurde in der Ausbaustufe HB4 ausgeliefert!");
        for (const char *name : {"vers", "Label5", "hwversion"}) {
            auto *line = control<QLabel>(name);
            QApplication::sendEvent(line, &hover);
            QCOMPARE(line->toolTip(), tooltip);
        }

        auto *blink = control<QTimer>("Timer3");
        QVERIFY(blink->isActive());
        QCOMPARE(blink->interval(), 500);
        auto *update = control<QLabel>("Label2");
        QCOMPARE(update->text(), QStringLiteral("UPDATE VERFÜGBAR"));
        QTRY_VERIFY(update->isVisible());
        QTRY_VERIFY(!update->isVisible());

        QTest::mouseClick(control<QPushButton>("Command8"), Qt::LeftButton);
        QVERIFY(control<QGroupBox>("Frame_verbinden")->isVisible());
        QVERIFY(!control<QGroupBox>("frame_config")->isVisible());
        QCOMPARE(m_window->statusText(), QStringLiteral("READY"));
        QVERIFY(!blink->isActive());
        QVERIFY(!update->isVisible());
        // The identity stays until the next connect.
        QCOMPARE(m_window->state().fields.fwupdateser, QStringLiteral("0F0B1705"));
    }

    void failedConnectEndsOnError()
    {
        auto device = startDevice(3);
        startWindow();
        device.reset();
        auto silent = startDevice(3, {"--silent"});
        QTest::mouseClick(control<QPushButton>("verbinden"), Qt::LeftButton);
        QCOMPARE(m_window->statusText(), QStringLiteral("ERROR"));
        QVERIFY(control<QGroupBox>("Frame_verbinden")->isVisible());
        QVERIFY(control<QPushButton>("verbinden")->isEnabled());
    }

    void eventListKeepsEveryLine()
    {
        startWindow();
        auto *list = control<QListWidget>("List1");
        for (const char *line : {"eins", "zwei", "drei"})
            m_window->Add_Item(QString::fromLatin1(line));
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(2)->text(), QStringLiteral("drei"));
        QCOMPARE(list->currentRow(), 2);
        QVERIFY(list->selectedItems().isEmpty());
    }

    void countdownAfterAnOperation()
    {
        startWindow();
        auto *frame = control<QGroupBox>("frame_config");
        auto *list = control<QListWidget>("List1");
        auto *countdown = control<QTimer>("Timer5");
        auto *restore = control<QTimer>("Timer2");
        QCOMPARE(countdown->interval(), 1000);
        QCOMPARE(restore->interval(), 4000);
        QVERIFY(!countdown->isActive() && !restore->isActive());

        // As the end of a device operation leaves it.
        list->show();
        countdown->start();
        restore->start();
        QStringList captions;
        connect(countdown, &QTimer::timeout, this, [&] { captions << frame->title(); });
        QTRY_VERIFY(!countdown->isActive());
        QCOMPARE(captions, (QStringList{"Warten ... (3)", "Warten ... (2)", "Warten ... (1)"}));
        QCOMPARE(m_window->state().fields.Label3, QStringLiteral("4"));
        QTRY_VERIFY(!restore->isActive());
        QCOMPARE(frame->title(), QStringLiteral("Konfiguration"));
        QVERIFY(list->isHidden());
    }

    void programUpdateQuestionAtStartup_data()
    {
        QTest::addColumn<QByteArray>("information");
        QTest::addColumn<bool>("asked");
        QTest::newRow("newer") << QByteArray("6,1.06") << true;
        QTest::newRow("same") << QByteArray("5,1.05") << false;
        QTest::newRow("no comma") << QByteArray("6") << false;
    }
    void programUpdateQuestionAtStartup()
    {
        QFETCH(QByteArray, information);
        QFETCH(bool, asked);
        m_updates.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA.txt"), 200, information);
        MessageBoxAnswer seen;
        if (asked)
            answerNextMessageBox(QMessageBox::No, &seen);
        startWindow();
        if (asked) {
            QCOMPARE(seen.title, QStringLiteral("Software-Update runterladen?"));
            QCOMPARE(seen.text, QStringLiteral("Auf dem Server befindet sich Softwareversion 1.06. Soll die aktuelle Version runtergeladen und installiert werden?"));
        }
        QVERIFY(m_window->isEnabled());
        QVERIFY(m_window->isVisible());
        QVERIFY(!m_updates.requestedPaths().contains(QStringLiteral("/fwupdate/ZEL_KORVA-setup.exe")));

        // A refresh asks again.
        MessageBoxAnswer again;
        if (asked)
            answerNextMessageBox(QMessageBox::No, &again);
        QTest::mouseClick(control<QPushButton>("Command100"), Qt::LeftButton);
        QCOMPARE(again.text, seen.text);
    }
};

QTEST_MAIN(Form1Test)
#include "tst_form1.moc"
