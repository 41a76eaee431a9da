// The demo set-up as scripts/demo.sh starts it, met by zelkorva-cli the way
// a newcomer meets it in the window: every function finds its server.

#include "clirunner.h"
#include "demosetup.h"
#include "samplecatalogue.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace {

// What the demo's servers offer the demo device, restated from the README.
constexpr char kSerial[] = "0F0B1705";
constexpr char kNewerFirmware[] = "V 1.67";
constexpr char kImageHeader[] = "ZEL_KORVA demo firmware V 1.67\r\n";
// The first data frame's payload as the relay logs it.
constexpr char kFirstPayload[] = "CAN 00 00 00 00 D9 F8 17 36 55 74 93 B2 D1 F0 ED";

constexpr int kCommandMs = 20000;

} // namespace

class DemoTest : public QObject {
    Q_OBJECT

private:
    QString demoFile(const QString &name) const { return m_demo.file(name); }
    QByteArray readFile(const QString &name) const { return m_demo.read(name); }

    // One run of zelkorva-cli in the demo's program directory, `input` on
    // its standard input; its exit code.
    int run(clirunner::CliProcess &cli, const QStringList &arguments, const QByteArray &input = {})
    {
        if (!start(cli, arguments))
            return -2;
        cli.write(input);
        cli.closeInput();
        return cli.finish(kCommandMs);
    }
    bool start(clirunner::CliProcess &cli, const QStringList &arguments)
    {
        return cli.start(QStringList{QStringLiteral("--data-dir"), m_demo.directory()} + arguments, DemoSetup::environment());
    }

    DemoSetup m_demo;

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(m_demo.start(samplecatalogue::directory()), "READY " + QFile::encodeName(demoFile(QStringLiteral("zelkorva.ini"))) + "\n");
        // Every server on loopback, nothing elsewhere.
        const QByteArray settings = readFile(QStringLiteral("zelkorva.ini"));
        QVERIFY(settings.contains("UpdateServerHost=127.0.0.1\n"));
        QVERIFY(settings.contains("MakerWebServerHost=127.0.0.1\n"));
        QVERIFY(settings.contains("MailServerHost=127.0.0.1\n"));
        QVERIFY2(!settings.contains(DemoSetup::kMailPassword), "the mail password stays out of the settings file");
    }

    // The device goes with the servers.
    void cleanupTestCase() { QVERIFY(m_demo.stop()); }

    void connectSeesTheNewerFirmwareAndFlashesIt()
    {
        clirunner::CliProcess connect;
        QCOMPARE(run(connect, {QStringLiteral("connect"), QStringLiteral("--port"), QStringLiteral("3")}), 0);
        QVERIFY2(connect.out().contains("fwupdateser=" + QByteArray(kSerial) + "\n"), connect.out().constData());
        // The maker's web server, over HTTPS with the demo's certificate.
        QVERIFY2(connect.out().contains("update=available\n"), connect.out().constData());

        clirunner::CliProcess update;
        QCOMPARE(run(update, {QStringLiteral("firmware-update"), QStringLiteral("--port"), QStringLiteral("3"), QStringLiteral("--yes")}), 0);
        QVERIFY2(update.out().contains("Auf dem Server befindet sich Firmwareversion " + QByteArray(kNewerFirmware) + ". Soll"),
                 update.out().constData());
        QVERIFY(update.out().contains("Erfolgreich geflasht!\n"));
        // What the device's loader stored is the server's image.
        const QByteArray flashed = readFile(QStringLiteral("flashed.bin"));
        QVERIFY(flashed.startsWith(kImageHeader));
        QVERIFY(flashed.size() >= 512 * 128);
        QVERIFY(!QFileInfo::exists(demoFile(QStringLiteral("jdwiii.hzg"))));

        // The device runs the new firmware now, and the server has nothing newer.
        clirunner::CliProcess again;
        QCOMPARE(run(again, {QStringLiteral("connect"), QStringLiteral("--port"), QStringLiteral("3")}), 0);
        QVERIFY2(again.out().contains("firmwareversion=167\n"), again.out().constData());
        QVERIFY(again.out().contains("update=none\n"));
        clirunner::CliProcess current;
        QCOMPARE(run(current, {QStringLiteral("firmware-update"), QStringLiteral("--port"), QStringLiteral("3"), QStringLiteral("--yes")}), 1);
        QVERIFY2(current.out().contains("Firmware ist aktuell!: Die aktuelle Firmware ist auf dem Gerät installiert!\n"), current.out().constData());
    }

    // Technical support's number finds the per-device file, without a connect.
    void recoveryFlashesThePerDeviceFile()
    {
        clirunner::CliProcess recovery;
        QCOMPARE(run(recovery, {QStringLiteral("firmware-update"), QStringLiteral("--port"), QStringLiteral("3"), QStringLiteral("--recovery"),
                                QStringLiteral("1705"), QStringLiteral("--yes")}),
                 0);
        QVERIFY2(recovery.out().contains("Auf dem Server befindet sich ein Update speziell für die Seriennummer des Gerätes!"),
                 recovery.out().constData());
        QVERIFY(recovery.out().contains("Erfolgreich geflasht!\n"));
    }

    void configurationSavesAndUploads()
    {
        clirunner::CliProcess save;
        QCOMPARE(run(save, {QStringLiteral("config"), QStringLiteral("save"), QStringLiteral("--port"), QStringLiteral("3"),
                            QStringLiteral("--line1"), QStringLiteral("Drehzahl"), QStringLiteral("--line2"), QStringLiteral("Öldruck"),
                            QStringLiteral("--line3"), QStringLiteral("Ladedruck"), QStringLiteral("--line4"), QStringLiteral("Batteriespannung"),
                            QStringLiteral("--line5"), QStringLiteral("Geschwindigkeit"), QStringLiteral("--line6"), QStringLiteral("Zuladung"),
                            QStringLiteral("--speed"), QStringLiteral("LANGSAM"), QStringLiteral("--upload")}),
                 0);
        QVERIFY2(save.out().endsWith("Erfolgreich übertragen!\n"), save.out().constData());

        // The device keeps it: the next connect reads it back.
        clirunner::CliProcess show;
        QCOMPARE(run(show, {QStringLiteral("config"), QStringLiteral("show"), QStringLiteral("--port"), QStringLiteral("3")}), 0);
        QVERIFY2(show.out().contains("line1=Drehzahl\nline2=Öldruck\n"), show.out().constData());
        QVERIFY(show.out().contains("line6=Zuladung\n"));
        QVERIFY(show.out().contains("speed=LANGSAM\n"));
    }

    void terminalRemoteServiceAndReportMail()
    {
        const QStringList before = m_demo.mails();
        clirunner::CliProcess terminal;
        QVERIFY(start(terminal, {QStringLiteral("terminal"), QStringLiteral("--port"), QStringLiteral("3"), QStringLiteral("--remote"),
                                 QStringLiteral("--report")}));
        terminal.write("ver\n");
        // The firmware of the flash before.
        const QByteArray answer = "ver\r\nZEL_KORVA FW V167\r\nZK> ";
        QTRY_VERIFY_WITH_TIMEOUT(terminal.out().contains(answer), 5000);
        // The service server typed the same line, and the device's answer
        // went back to it through the terminal.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(QStringLiteral("service.log")).contains(answer), 5000);
        terminal.closeInput();
        QCOMPARE(terminal.finish(kCommandMs), 0);
        QVERIFY2(terminal.out().contains("++CONNECTED TO SERVER!"), terminal.out().constData());
        QVERIFY2(terminal.out().contains("DATEI ERFOLGREICH GESENDET!"), terminal.out().constData());

        const QStringList after = m_demo.mails();
        QCOMPARE(after.size(), before.size() + 1);
        QString added;
        for (const QString &name : after) {
            if (!before.contains(name))
                added = name;
        }
        const QByteArray mail = readFile(QStringLiteral("mail/") + added);
        QVERIFY2(mail.contains("Subject: Nachricht ZEL-KORVA S/N:" + QByteArray(kSerial) + "\r\n"), mail.left(400).constData());
        QVERIFY(mail.contains("filename=\"terminal_log.txt\""));
    }

    void tunnelRelaysFramesBothWays()
    {
        clirunner::CliProcess tunnel;
        QVERIFY(start(tunnel, {QStringLiteral("tunnel"), QStringLiteral("--port"), QStringLiteral("3")}));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(QStringLiteral("relay.log")).contains(kFirstPayload), 5000);
        // The relay sent it back, and the device heard it after the tool's 0x7D.
        const QByteArray payload = QByteArray::fromHex(QByteArray(kFirstPayload).mid(4).replace(' ', ""));
        QTRY_VERIFY_WITH_TIMEOUT(readFile(QStringLiteral("tunnel-received.bin")).startsWith("}" + payload), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(tunnel.out().contains("++CONNECTED TO SERVER!\n"), 5000);
        QCOMPARE(::kill(pid_t(tunnel.processId()), SIGTERM), 0);
        QCOMPARE(tunnel.finish(kCommandMs), 0);
        QVERIFY(readFile(QStringLiteral("CAN_LOG.txt")).contains("TX TO SERVER:"));

        // The device is the device again for the next connect.
        clirunner::CliProcess connect;
        QCOMPARE(run(connect, {QStringLiteral("connect"), QStringLiteral("--port"), QStringLiteral("3")}), 0);
    }
};

QTEST_GUILESS_MAIN(DemoTest)
#include "tst_demo.moc"
