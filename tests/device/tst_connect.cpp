// The connect through a real pseudo-terminal to the simulator, with the
// maker's update information served over real HTTPS on 127.0.0.1.
#include "core/reports.h"
#include "core/session.h"
#include "device/connect.h"
#include "platform/localfile.h"
#include "simulateddevice.h"
#include "support/smalldisk.h"
#include "support/testfiles.h"
#include "testcertificate.h"
#include "testwebserver.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Keeps the status texts in the order they were set, so tests can compare the whole sequence and
// not just the last text.
class RecordedConnect : public StatusReport {
public:
    QStringList statuses;

    void setStatus(const QString &text) override { statuses << text; }
};

// The frame the simulator sends for the given fields, restated from the wire
// layout: the memory image (zeros unless given), serial at 1008, stage,
// revision, type, version word.
QByteArray expectedImage(const QByteArray &serial, int stage, int hardware, int type, int firmware,
                         const QByteArray &memory = {})
{
    // 1024 bytes of memory and the two bytes of the version word. The checksum the device sends is
    // not part of the image.
    QByteArray image(1026, '\0');
    // The memory goes in first, so the fields below overwrite it where they overlap. It replaces
    // as many bytes as it brings, which keeps the length at 1026 for a memory of up to 1024 bytes.
    image.replace(0, memory.size(), memory);
    image.replace(1008, 4, serial);
    image[1012] = char(stage);
    image[1013] = char(hardware);
    image[1014] = char(type);
    // The version word is stored low byte first: 166 gives 0xA6 and 0x00.
    image[1024] = char(firmware & 0xFF);
    image[1025] = char((firmware >> 8) & 0xFF);
    return image;
}

} // namespace

class ConnectTest : public QObject {
    Q_OBJECT
private:
    // The simulators put their ports here, and the settings name it as the directory in which COM
    // ports are looked up.
    QTemporaryDir m_ports;
    // Stands in for the program directory, where the connect stores its images. It is shared by
    // all tests, so init() empties it.
    QTemporaryDir m_programDir;
    TestCertificate m_certificate;
    TestWebServer m_maker;
    AppSettings m_settings;
    // Opened by the first connect of a test, so the test can still change m_settings before that.
    // It is dropped before each test.
    std::unique_ptr<Session> m_session;

    // The caller has to keep the returned object for as long as the device should answer, since
    // the simulator goes away with it.
    std::unique_ptr<SimulatedDevice> startDevice(int com, const QStringList &options = {})
    {
        return SimulatedDevice::started(m_ports.path(), com, options);
    }

    void openSession() { m_session = std::make_unique<Session>(m_settings, m_programDir.path()); }

    // Through the window's entry: line 1 of the port list.
    ConnectResult connectOn(int com, RecordedConnect &report)
    {
        if (!m_session)
            openSession();
        m_session->List3 = QStringList{"1", QString::number(com)};
        return ConnectFlow(*m_session, report).runOnLine(1);
    }

    QString imagePath(const QString &serial) const { return m_programDir.filePath(serial + QStringLiteral(".eep")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
        // One server serves the whole class. It has to run before init(), which copies its port
        // into the settings.
        QVERIFY(m_maker.startHttps(m_certificate));
    }

    // Gives each test a new session, default settings pointed at the local servers and ports, and
    // an empty program directory, so that no image or setting of an earlier test is left.
    void init()
    {
        m_session.reset();
        m_settings = AppSettings{};
        m_settings.ComPortDirectory = m_ports.path();
        m_settings.PollMicroseconds = kTestPollMicroseconds;
        m_settings.MakerWebServerHost = QStringLiteral("127.0.0.1");
        m_settings.HttpsPort = m_maker.port();
        m_settings.CaCertificates = m_certificate.certificateFile();
        // The same version the simulator reports unless told otherwise, so by default no update is
        // available. updateCheck and updateCheckFailuresAreSilent set their own answer.
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "166,1.66");
        // One test leaves a directory in the place of the image and another a link whose target is
        // gone by now. QDir::System is what makes a dangling link appear in the list, and
        // directories need a removal of their own.
        for (const QString &name : QDir(m_programDir.path()).entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot))
            QFileInfo(m_programDir.filePath(name)).isDir() ? QDir(m_programDir.filePath(name)).removeRecursively()
                                                            : QFile::remove(m_programDir.filePath(name));
    }

    // The three accepted stages. Their neighbours 178 and 182 are refused in rejectedFrames, which
    // fixes both ends of the range.
    void acceptedBuildStages_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("179") << 179;
        QTest::newRow("180") << 180;
        QTest::newRow("181") << 181;
    }
    void acceptedBuildStages()
    {
        QFETCH(int, stage);
        // Type 7 differs from the simulator's usual type 1, so the value compared below has to
        // come from the frame.
        auto device = startDevice(4, {"--stage", QString::number(stage), "--hw", "3", "--type", "7", "--fw", "166"});
        RecordedConnect report;
        const ConnectResult result = connectOn(4, report);
        QCOMPARE(result.outcome, ConnectResult::Outcome::Connected);
        QCOMPARE(m_session->fields.fwupdateser, QStringLiteral("0F0B1705"));
        QCOMPARE(m_session->fields.btversion, QString::number(stage));
        QCOMPARE(m_session->fields.hwrevision, QStringLiteral("3"));
        QCOMPARE(m_session->fields.ECUTYP, QStringLiteral("7"));
        QCOMPARE(m_session->fields.firmwareversion, QStringLiteral("166"));
        QCOMPARE(result.identity.firmwareVersion, QStringLiteral("166"));
        QCOMPARE(result.identity.serialNumber, QStringLiteral("0F0B1705"));
        // The connect closes the port when it is done but leaves its number set, and the terminal
        // port has taken over the same number.
        QVERIFY(!m_session->devicePort.isOpen());
        QCOMPARE(m_session->devicePort.portNumber(), 4);
        QCOMPARE(m_session->terminalPort.portNumber(), 4);

        QCOMPARE(result.imageFile, imagePath(QStringLiteral("0F0B1705")));
        QVERIFY(result.imageStored);
        QFile image(result.imageFile);
        QVERIFY(image.open(QIODevice::ReadOnly));
        // The file holds the 1026 bytes of the frame exactly, without the checksum.
        QCOMPARE(image.readAll(), expectedImage(QByteArray::fromHex("0F0B1705"), stage, 3, 7, 166));
    }

    void statusTextsInOrder()
    {
        auto device = startDevice(4, {"--fw", "166"});
        RecordedConnect report;
        connectOn(4, report);
        QCOMPARE(report.statuses.mid(0, 3), (QStringList{"Öffne Com-Port", "Com-Port geöffnet", "Datenanforderung..."}));
        // One status per summed byte, 1026 of them; the last shows byte 1025.
        QCOMPARE(report.statuses.size(), 3 + 1026 + 1);
        // Byte i of the frame shows at position 3 + i, after the three opening texts. Byte 1008 is
        // the first of the serial number.
        QCOMPARE(report.statuses.at(3 + 1008), QStringLiteral("15"));   // 0x0F
        QCOMPARE(report.statuses.at(3 + 1024), QStringLiteral("166"));  // 0xA6
        // The high byte of the version word, which is 0 for every version below 256.
        QCOMPARE(report.statuses.at(3 + 1025), QStringLiteral("0"));
        QCOMPARE(report.statuses.last(), QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
    }

    // Frames that arrive in full but are not accepted, because of the build stage or the checksum.
    // The reason has to name the stage found or the checksum.
    void rejectedFrames_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("reason");
        QTest::newRow("stage 178") << QStringList{"--stage", "178"} << "178";
        QTest::newRow("stage 182") << QStringList{"--stage", "182"} << "182";
        QTest::newRow("wrong checksum") << QStringList{"--bad-checksum"} << "Prüfsumme";
        // A frame with stage 0 is refused for that stage, whatever the two bytes set at 126 and
        // 127 hold.
        QTest::newRow("older layout, byte 127 = 5") << QStringList{"--stage", "0", "--poke", "127=5", "--poke", "126=3"} << "0";
    }
    void rejectedFrames()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, reason);
        // A serial number other than the simulator's usual one, so the checks below cannot pass on
        // a default.
        auto device = startDevice(4, QStringList{"--serial", "01020304"} + options);
        RecordedConnect report;
        const ConnectResult result = connectOn(4, report);
        QCOMPARE(result.outcome, ConnectResult::Outcome::Rejected);
        QVERIFY2(result.rejectReason.contains(reason), qPrintable(result.rejectReason));
        // The serial number text changes before the frame is judged ...
        QCOMPARE(m_session->fields.fwupdateser, QStringLiteral("01020304"));
        QCOMPARE(result.identity.serialNumber, QStringLiteral("01020304"));
        // ... but nothing else does.
        QCOMPARE(m_session->fields.btversion, QStringLiteral("65535"));
        QCOMPARE(m_session->fields.firmwareversion, QStringLiteral("7"));
        QVERIFY(result.identity.firmwareVersion.isEmpty());
        QVERIFY(!report.statuses.contains(QStringLiteral("CHECKSUMME OK - VERBUNDEN!")));
        // A refused frame must not leave an image behind.
        QVERIFY(!QFile::exists(imagePath(QStringLiteral("01020304"))));
        QVERIFY(!m_session->devicePort.isOpen());
    }

    // The device never answers the reset request, so the wait runs through its full count of
    // polls. That is why the test sets a poll interval of its own.
    void noEcho()
    {
        m_settings.PollMicroseconds = kSilencePollMicroseconds;
        auto device = startDevice(4, {"--silent"});
        RecordedConnect report;
        const ConnectResult result = connectOn(4, report);
        QCOMPARE(result.outcome, ConnectResult::Outcome::NoEcho);
        // The first three texts are the same as in a good connect. After them a missing echo gives
        // three texts, where a missing frame gives just ERROR0.
        QCOMPARE(report.statuses.mid(3), (QStringList{"Reset nicht erkannt!", "ERROR0", "ERROR"}));
        QCOMPARE(result.lastStatus, QStringLiteral("ERROR"));
        QVERIFY(!m_session->devicePort.isOpen());
    }

    void noFrameInTime()
    {
        // The frame never completes: no clock decides it.
        m_settings.PollMicroseconds = kSilencePollMicroseconds;
        // The reset is echoed, but the frame stops short of its 1026 bytes, so the failure falls
        // into the wait for the frame.
        auto device = startDevice(4, {"--truncate", "1000"});
        RecordedConnect report;
        const ConnectResult result = connectOn(4, report);
        QCOMPARE(result.outcome, ConnectResult::Outcome::NoFrame);
        QCOMPARE(report.statuses.mid(3), QStringList{"ERROR0"});
        QCOMPARE(result.lastStatus, QStringLiteral("ERROR0"));
    }

    // No simulator runs on COM 6, so there is no port to open. The text that reports an opened
    // port must not appear.
    void portThatDoesNotOpen()
    {
        RecordedConnect report;
        const ConnectResult result = connectOn(6, report);
        QCOMPARE(result.outcome, ConnectResult::Outcome::PortNotOpened);
        QCOMPARE(report.statuses, (QStringList{"Öffne Com-Port", "ERROR"}));
        // The sentence for the kind of failure, and the system's own words.
        QVERIFY2(result.portError.startsWith(QStringLiteral("COM 6: Der COM-Port existiert nicht.")), qPrintable(result.portError));
        QVERIFY2(result.portError.contains(QLatin1Char('(')), qPrintable(result.portError));
    }

    void noPortListLineIsAnError()
    {
        openSession();
        m_session->List3 = QStringList{"3"};
        RecordedConnect report;
        // -1 stands for no selected line. The list itself is not empty, so the refusal comes from
        // the line, and no attempt to open a port is reported.
        const ConnectResult result = ConnectFlow(*m_session, report).runOnLine(-1);
        QCOMPARE(result.outcome, ConnectResult::Outcome::NoPortSelected);
        QCOMPARE(report.statuses, QStringList{"ERROR"});
    }

    void configurationImageIsStoredWithItsChecksum()
    {
        // A memory image with every byte value, so that a byte lost or moved
        // on the way changes both the file and the checksum.
        QByteArray memory(1024, '\0');
        for (int i = 0; i < memory.size(); ++i)
            memory[i] = char((i * 37 + 11) & 0xFF);
        const QString memoryFile = m_ports.filePath(QStringLiteral("memory.bin"));
        {
            // The inner scope closes the file, so its bytes are on disk before the simulator is
            // started.
            QFile file(memoryFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(memory);
        }
        auto device = startDevice(4, {"--image", memoryFile});
        // The simulator has to have read the image by the time it counts as started, since the
        // file is gone before the connect begins.
        QFile::remove(memoryFile);
        RecordedConnect report;
        const ConnectResult result = connectOn(4, report);
        QCOMPARE(result.outcome, ConnectResult::Outcome::Connected);

        // The fields overwrite the memory at 1008 to 1014 here just as in the frame. Stage 180,
        // revision 3, type 1 and version 166 are what the simulator sends without options.
        const QByteArray expected = expectedImage(QByteArray::fromHex("0F0B1705"), 180, 3, 1, 166, memory);
        QFile file(result.imageFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);
        // Each summed byte showed in the status bar, and the sum held.
        QCOMPARE(report.statuses.size(), 3 + 1026 + 1);
        // The bytes show as unsigned numbers: 0xA6 is 166. Without the quint8 it would be -90
        // where char is signed.
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(report.statuses.at(3 + i), QString::number(quint8(expected.at(i))));
        QCOMPARE(report.statuses.last(), QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
    }

    // The new image is written over the start of the old file, which is not shortened: of 1100
    // bytes the first 1026 are new and the last 74 stay.
    void olderLongerImageKeepsItsTail()
    {
        QByteArray older(1100, char(0x5A));
        {
            QFile file(imagePath(QStringLiteral("0F0B1705")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(older);
        }
        auto device = startDevice(4);
        RecordedConnect report;
        QVERIFY(connectOn(4, report).imageStored);
        QFile file(imagePath(QStringLiteral("0F0B1705")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        QCOMPARE(stored.size(), 1100);
        QCOMPARE(stored.left(1026), expectedImage(QByteArray::fromHex("0F0B1705"), 180, 3, 1, 166));
        QCOMPARE(stored.mid(1026), older.mid(1026));
    }

    void imageThatCannotBeWritten()
    {
        // A directory where the image file belongs: no write can succeed.
        QVERIFY(QDir(m_programDir.path()).mkdir(QStringLiteral("0F0B1705.eep")));
        auto device = startDevice(4);
        RecordedConnect report;
        const ConnectResult result = connectOn(4, report);
        // A failed store does not fail the connect. The outcome and the identity stand, and the
        // last status text tells of the missing image.
        QCOMPARE(result.outcome, ConnectResult::Outcome::Connected);
        QVERIFY(!result.imageStored);
        QVERIFY2(report.statuses.last().contains(QStringLiteral("nicht gespeichert")), qPrintable(report.statuses.last()));
        QCOMPARE(result.identity.firmwareVersion, QStringLiteral("166"));
    }

    void imageFileThatIsALink()
    {
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("notes"));
        // The target lies outside the program directory and has known contents, so a write through
        // the link would show.
        QVERIFY(writeFile(target, "not the tool's"));
        const QString image = imagePath(QStringLiteral("0F0B1705"));
        QVERIFY(QFile::link(target, image));
        auto device = startDevice(4);
        RecordedConnect report;
        const ConnectResult result = connectOn(4, report);
        // The connect refuses to store through the link: the target keeps its contents, and the
        // link is not replaced by a file either.
        QVERIFY(!result.imageStored);
        QCOMPARE(readFile(target), QByteArray("not the tool's"));
        QVERIFY(QFileInfo(image).isSymLink());
        QCOMPARE(report.statuses.last(), QStringLiteral("VERBUNDEN - Abbild nicht gespeichert: ") + localfile::linkRefusedText(image));
    }

    // The disk fills up: the connect says so and the image of the last
    // connect stays as it was.
    void imageFileOnAFullDisk()
    {
        SmallDisk disk;
        // The test needs a file system of its own to fill. Where none can be mounted it is
        // skipped, not failed.
        if (!disk.isMounted())
            QSKIP(qPrintable(QStringLiteral("no tmpfs of its own: ") + disk.errorText()));
        const QString image = disk.filePath(QStringLiteral("0F0B1705.eep"));
        // As long as a new image but with other contents, so a partly written file would differ
        // from it.
        const QByteArray older(1026, char(0x5A));
        QVERIFY(writeFile(image, older));
        QVERIFY(disk.fill());
        auto device = startDevice(4);
        // A session of its own, with the small disk as program directory. The shared one stores
        // its images in m_programDir.
        Session session(m_settings, disk.path());
        RecordedConnect report;
        // run() takes the port number itself, while runOnLine() takes a line of the port list.
        const ConnectResult result = ConnectFlow(session, report).run(4);
        QCOMPARE(result.outcome, ConnectResult::Outcome::Connected);
        QVERIFY(!result.imageStored);
        QCOMPARE(readFile(image), older);
        const QString last = report.statuses.last();
        QVERIFY2(last.startsWith(QStringLiteral("VERBUNDEN - Abbild nicht gespeichert: ")), qPrintable(last));
        // The message has to name the file in the platform's own notation and say that the old one
        // is kept.
        QVERIFY2(last.contains(QDir::toNativeSeparators(image)) && last.contains(QStringLiteral("die alte Datei bleibt erhalten")),
                 qPrintable(last));
    }

    // The number before the first comma is compared with the device's version 166, and an update
    // is available just when it is greater. An answer without a number, or with a status of 404,
    // counts as no update.
    void updateCheck_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("available");
        QTest::newRow("newer") << QByteArray("167,1.67") << 200 << true;
        QTest::newRow("same") << QByteArray("166,1.66") << 200 << false;
        QTest::newRow("older") << QByteArray("100") << 200 << false;
        QTest::newRow("no comma, newer") << QByteArray("167") << 200 << true;
        // Spaces before the number and letters after it are passed over, and the fraction counts:
        // 166.5 is greater than 166.
        QTest::newRow("decimal") << QByteArray(" 166.5x,y") << 200 << true;
        QTest::newRow("no number") << QByteArray("neu,1.67") << 200 << false;
        QTest::newRow("empty") << QByteArray() << 200 << false;
        // The body would mean an update, so the false has to come from the status.
        QTest::newRow("not found") << QByteArray("167") << 404 << false;
    }
    void updateCheck()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(bool, available);
        // The path is made from the hardware revision 3 and the build stage 180, the same values
        // the device is started with below.
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), status, body);
        auto device = startDevice(4, {"--hw", "3", "--stage", "180", "--fw", "166"});
        RecordedConnect report;
        // The server keeps its list of requests over all tests, so just those from here on belong
        // to this connect. There has to be exactly one.
        const int asked = m_maker.requestedPaths().size();
        const ConnectResult result = connectOn(4, report);
        QCOMPARE(result.outcome, ConnectResult::Outcome::Connected);
        QCOMPARE(m_maker.requestedPaths().mid(asked), QStringList{"/fwupdate/ZEL_KORVA_3_180.txt"});
        QCOMPARE(result.updateAvailable, available);
        // The check leaves the status line alone, whether or not it finds an update.
        QCOMPARE(report.statuses.last(), QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
    }

    void updateCheckFailuresAreSilent()
    {
        // A version far above the device's own: if the answer were accepted in spite of the
        // failure, updateAvailable would be true.
        m_maker.setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "999");
        auto device = startDevice(4);

        // Certificate not trusted: no bundle.
        AppSettings untrusting = m_settings;
        untrusting.CaCertificates.clear();
        // Uses a session of its own, so m_session is still unopened and the second connect below
        // picks up the changed port.
        Session untrustingSession(untrusting, m_programDir.path());
        RecordedConnect report;
        ConnectResult result = ConnectFlow(untrustingSession, report).run(4);
        QCOMPARE(result.outcome, ConnectResult::Outcome::Connected);
        QVERIFY(!result.updateAvailable);

        // Server down.
        TestWebServer gone;
        // Started just to get a port number and closed again, so nothing listens there when the
        // connect asks.
        QVERIFY(gone.startHttps(m_certificate));
        m_settings.HttpsPort = gone.port();
        gone.close();
        RecordedConnect again;
        result = connectOn(4, again);
        QCOMPARE(result.outcome, ConnectResult::Outcome::Connected);
        QVERIFY(!result.updateAvailable);
        QCOMPARE(again.statuses.last(), QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
    }
};

QTEST_GUILESS_MAIN(ConnectTest)
#include "tst_connect.moc"
