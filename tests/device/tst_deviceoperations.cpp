// The configuration upload, the firmware update and the recovery: their
// questions, server requests (real HTTPS on 127.0.0.1), endings and files,
// with the device simulator on a real pty where a port must open.
#include "core/session.h"
#include "device/configupload.h"
#include "device/firmwareupdate.h"
#include "recordedreports.h"
#include "simulateddevice.h"
#include "testcertificate.h"
#include "testwebserver.h"
#include "support/testfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The dialog titles are compared as exact text with what the operations hand to the reports, so
// rewording a dialog in the firmware update means changing these too.
const QString kSearchTitle = QStringLiteral("Firmware-Update suchen?");
const QString kDownloadTitle = QStringLiteral("Firmware-Update runterladen?");
// The leading blank belongs to the text: firmwareQuestionTexts() appends this warning directly to
// the last sentence of both download questions.
const QString kPowerWarning =
    QStringLiteral(" Bitte stellen Sie sicher, dass die Stromversorgung des Gerätes stabil ist. Das Firmware-Update erfolgt auf eigene Gefahr.");

// Questions and plain messages land in the same recorded list, so the returned titles show both in
// the order in which they came up. A test that compares this list therefore also proves that no
// further dialog appeared.
QStringList titlesOf(const RecordedReports &reports)
{
    QStringList titles;
    for (const RecordedReports::Question &question : reports.questions)
        titles << question.title;
    return titles;
}

} // namespace

// The data tables keep their cells as QVariant, so addColumn() and QFETCH need these types
// declared to the meta-type system. The declarations have to stand outside a namespace and before
// the first use.
Q_DECLARE_METATYPE(FirmwareUpdate::Ending)
Q_DECLARE_METATYPE(TransferOutcome)
Q_DECLARE_METATYPE(std::optional<QString>)

class DeviceOperationsTest : public QObject {
    Q_OBJECT
private:
    // Lives as long as the test object, unlike the program directory. Files written here by one
    // test or data row are still there in the next, which is why the tests remove their output
    // files before they start the simulator.
    QTemporaryDir m_ports;
    // Replaced by init(), so each test and each data row starts with an empty directory. The
    // session gets its path, and the ".tmp", "firmware.txt" and "jdwiii.hzg" files are looked for
    // here.
    std::unique_ptr<QTemporaryDir> m_programDir;
    // Made once and used from both sides: the server presents it and the session's settings name
    // its file as the accepted authority.
    TestCertificate m_certificate;
    std::unique_ptr<TestWebServer> m_updates;
    // Declared after the directories and the server, so it is destroyed before them. A test that
    // needs other settings puts a new Session here, and has to do so before it fills the fields,
    // because they go with the old one.
    std::unique_ptr<Session> m_session;
    // Holds the answers a test prepares as well as what the operation reported. An operation run
    // twice in one test adds to the same lists unless the recorder is replaced in between.
    RecordedReports m_reports;

    // One recorder takes all six roles, so calls made through different interfaces end up in one
    // object and their order can be checked across them.
    DeviceOperationReports reports()
    {
        return DeviceOperationReports{m_reports, m_reports, m_reports, m_reports, m_reports, m_reports};
    }

    // The caller owns the simulator and must keep the pointer until the operation has ended. The
    // number has to match the one given to run(), and the directory is the one init() sets as
    // ComPortDirectory; that is how both ends meet.
    std::unique_ptr<SimulatedDevice> startDevice(int com, const QStringList &options = {})
    {
        return SimulatedDevice::started(m_ports.path(), com, options);
    }

    QString programFile(const QString &name) const { return m_programDir->filePath(name); }

    // The identity a connect to the simulator's default device leaves.
    void connectedIdentity(const QString &firmware = QStringLiteral("165"), const QString &type = QStringLiteral("1"))
    {
        // These values decide what is asked of the server. The serial gives "/fwupdate/0F0B1705",
        // revision 3 and 180 give "ZEL_KORVA_3_180.txt" and "3_180_lastfw", and type 3 turns the
        // latter into "3_180_3_lastfw". The firmware text is compared with the number in the
        // information file.
        HiddenFields &fields = m_session->fields;
        fields.fwupdateser = QStringLiteral("0F0B1705");
        fields.hwrevision = QStringLiteral("3");
        fields.btversion = QStringLiteral("180");
        fields.firmwareversion = firmware;
        fields.ECUTYP = type;
    }

    // The state expected after the firmware update whatever its ending: window enabled, "READY"
    // shown, port closed and the serial replaced by "KJS". Call it last, because a failed QCOMPARE
    // in here only leaves this helper and not the calling test.
    void verifyFirmwareEnding()
    {
        QCOMPARE(m_reports.windowEnabled.last(), true);
        QCOMPARE(m_reports.statuses.last(), QStringLiteral("READY"));
        QCOMPARE(m_session->fields.fwupdateser, QStringLiteral("KJS"));
        QVERIFY(!m_session->devicePort.isOpen());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When this fails Qt Test runs none of the test functions, so a missing certificate shows
        // up once with its reason and not as a row of failed downloads.
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
    }

    // Qt Test calls this before each test function and each data row. The directory and the server
    // come first because the settings need the path and the port; the session is built last from
    // the finished settings.
    void init()
    {
        m_programDir = std::make_unique<QTemporaryDir>();
        m_updates = std::make_unique<TestWebServer>();
        QVERIFY(m_updates->startHttps(m_certificate));
        AppSettings settings;
        settings.ComPortDirectory = m_ports.path();
        settings.PollMicroseconds = kTestPollMicroseconds;
        settings.UpdateServerHost = QStringLiteral("127.0.0.1");
        // The port is known only once the server listens, so this has to follow startHttps().
        settings.HttpsPort = m_updates->port();
        // Without this authority the client would refuse the server's self-made certificate and
        // each download would fail in the TLS handshake.
        settings.CaCertificates = m_certificate.certificateFile();
        m_session = std::make_unique<Session>(settings, m_programDir->path());
        m_reports = RecordedReports{};
    }

    // `eepromdirect` stays empty, so the upload has to ask for a file, and no file name is
    // prepared in the recorder, which counts as cancelling. The port has already been announced by
    // then and must be closed again.
    void uploadCancelledAtTheFileChoice()
    {
        auto device = startDevice(4);
        m_session->fields.fwupdateser = QStringLiteral("0F0B1705");
        QVERIFY(writeFile(programFile(QStringLiteral("0F0B1705.tmp")), "image"));
        const ConfigUpload::Result result = ConfigUpload(*m_session, reports()).run(4);
        QCOMPARE(result.ending, ConfigUpload::Ending::Cancelled);
        QCOMPARE(m_reports.calls.count(QStringLiteral("chooseOpenFile")), 1);
        QCOMPARE(m_reports.events, QStringList{"öffne COM-Port"});
        // The list never comes into view, the temporary image stays.
        QVERIFY(!m_reports.calls.contains(QStringLiteral("showList")));
        QVERIFY(QFile::exists(programFile(QStringLiteral("0F0B1705.tmp"))));
        // The exact list, not just its last value: the window is locked once and released once,
        // with no extra switching in between.
        QCOMPARE(m_reports.windowEnabled, (QList<bool>{false, true}));
        QCOMPARE(m_reports.statuses.last(), QStringLiteral("READY"));
        QVERIFY(!m_session->devicePort.isOpen());
    }

    // Each row breaks one thing only. The first has a readable file but no simulator behind port
    // 4, the second has a simulator but names a file that was never written.
    void uploadFailuresEndNormally_data()
    {
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("source");   // in the program directory
        QTest::addColumn<QString>("line");     // the event-list line that says why
        QTest::newRow("port does not open") << false << "config.eep" << "COM-Port 4 lässt sich nicht öffnen: Der COM-Port existiert nicht.";
        QTest::newRow("file not readable") << true << "missing.eep" << "nicht lesbar";
    }
    void uploadFailuresEndNormally()
    {
        QFETCH(bool, device);
        QFETCH(QString, source);
        QFETCH(QString, line);
        std::unique_ptr<SimulatedDevice> simulator;
        if (device)
            simulator = startDevice(4);
        QVERIFY(writeFile(programFile(QStringLiteral("config.eep")), "image"));
        m_session->fields.fwupdateser = QStringLiteral("0F0B1705");
        m_session->fields.eepromdirect = programFile(source);
        // This is not the file being uploaded. It is there to show that a failed upload removes
        // the temporary image named after the serial number even when `eepromdirect` points to
        // another file, while a cancelled one leaves it alone.
        QVERIFY(writeFile(programFile(QStringLiteral("0F0B1705.tmp")), "image"));
        const ConfigUpload::Result result = ConfigUpload(*m_session, reports()).run(4);
        QCOMPARE(result.ending, ConfigUpload::Ending::Failed);
        QVERIFY2(m_reports.events.last().contains(line), qPrintable(m_reports.events.join(u'|')));
        // A failure brings the event list into view so that its last line can be read; the
        // cancelled upload does not.
        QVERIFY(m_reports.calls.contains(QStringLiteral("showList")));
        QVERIFY(!QFile::exists(programFile(QStringLiteral("0F0B1705.tmp"))));
        QCOMPARE(m_reports.windowEnabled.last(), true);
        QCOMPARE(m_reports.statuses.last(), QStringLiteral("READY"));
    }

    // A port that does not open still empties `eepromdirect`: the next click
    // shows the file dialog instead of failing on the deleted ".tmp".
    void uploadAfterAPortThatDidNotOpenAsksForTheFile()
    {
        m_session->fields.fwupdateser = QStringLiteral("0F0B1705");
        const QString tmp = programFile(QStringLiteral("0F0B1705.tmp"));
        QVERIFY(writeFile(tmp, QByteArray(1022, 'x')));
        m_session->fields.eepromdirect = tmp;
        ConfigUpload::Result result = ConfigUpload(*m_session, reports()).run(4);
        QCOMPARE(result.ending, ConfigUpload::Ending::Failed);
        QVERIFY(m_session->fields.eepromdirect.isEmpty());
        QVERIFY(!QFile::exists(tmp));

        // With the simulator running the second attempt can get past the port. The recorder is
        // replaced as well, so the count of file dialogs below belongs to this attempt alone.
        auto device = startDevice(4);
        m_reports = RecordedReports{};
        result = ConfigUpload(*m_session, reports()).run(4);
        QCOMPARE(m_reports.calls.count(QStringLiteral("chooseOpenFile")), 1);
        // The dialog is answered with no file, so the second attempt ends as cancelled. Had the
        // deleted path been kept, it would have ended as failed.
        QCOMPARE(result.ending, ConfigUpload::Ending::Cancelled);
    }

    void uploadToADeviceWhoseLoaderDoesNotAnswer()
    {
        // "|" goes unheard: 600 rounds go unanswered.
        AppSettings settings = m_session->settings;
        settings.PollMicroseconds = kSilencePollMicroseconds;
        // The settings are changed by replacing the session, so `eepromdirect` must be set after
        // this line; a value set earlier would be lost with the old session.
        m_session = std::make_unique<Session>(settings, m_programDir->path());
        auto device = startDevice(4, {"--loader-no-echo"});
        const QString source = programFile(QStringLiteral("config.eep"));
        QVERIFY(writeFile(source, QByteArray(1026, 'x')));
        m_session->fields.eepromdirect = source;
        const ConfigUpload::Result result = ConfigUpload(*m_session, reports()).run(4);
        // Transferred only says that the transfer was started and came to an outcome. Whether the
        // device took the data is in `outcome`, which here reports a reset that was not
        // recognised.
        QCOMPARE(result.ending, ConfigUpload::Ending::Transferred);
        QCOMPARE(result.outcome, std::optional<TransferOutcome>(TransferOutcome::ResetNotRecognised));
        QVERIFY(m_session->fields.eepromdirect.isEmpty());
        QCOMPARE(m_reports.events,
                 (QStringList{"öffne COM-Port", "auf Controllerreset warten...", "Reset nicht erkannt!"}));
        QCOMPARE(m_reports.statuses.last(), QStringLiteral("READY"));
        // The source is a file of the user's and not a "<serial>.tmp", so it must survive,
        // although `eepromdirect` has been emptied.
        QVERIFY(QFile::exists(source));
    }

    // Each row gives the simulator a fault, the outcome and the number of "NAK" lines expected.
    // One refused block is repeated and the upload still succeeds; a device that refuses every
    // block is given up after 11 refusals; an unplugged one sends no refusal at all, hence 0.
    void uploadThroughThePty_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<TransferOutcome>("outcome");
        QTest::addColumn<int>("naks");
        QTest::newRow("clean line") << QStringList{} << TransferOutcome::Success << 0;
        QTest::newRow("a block refused once") << QStringList{"--nak-blocks", "3"} << TransferOutcome::Success << 1;
        QTest::newRow("stray bytes while the tool waits") << QStringList{"--stray-bytes"} << TransferOutcome::Success << 0;
        QTest::newRow("every block refused") << QStringList{"--nak-storm"} << TransferOutcome::Abandoned << 11;
        QTest::newRow("unplugged mid-transfer") << QStringList{"--unplug-after-block", "4"} << TransferOutcome::Abandoned << 0;
    }
    void uploadThroughThePty()
    {
        QFETCH(QStringList, faults);
        QFETCH(TransferOutcome, outcome);
        QFETCH(int, naks);
        const QString received = m_ports.filePath(QStringLiteral("received.bin"));
        // The directory outlives the row. A file left by the row before would satisfy the wait for
        // the stored image before the loader has written anything.
        QFile::remove(received);
        auto device = startDevice(4, QStringList{"--loader-out", received} + faults);
        QVERIFY(device->running());
        // As the configuration window hands it over: "<serial>.tmp" of 1022 bytes.
        QByteArray image(1022, '\0');
        // The low byte of i * 7 runs through all 256 values before it repeats, for example i = 37
        // gives 259, stored as 3. Neighbouring blocks of 128 bytes therefore differ, and a lost,
        // doubled or swapped one shows in the comparison.
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 7);
        m_session->fields.fwupdateser = QStringLiteral("0F0B1705");
        const QString source = programFile(QStringLiteral("0F0B1705.tmp"));
        QVERIFY(writeFile(source, image));
        m_session->fields.eepromdirect = source;

        const ConfigUpload::Result result = ConfigUpload(*m_session, reports()).run(4);
        QCOMPARE(result.ending, ConfigUpload::Ending::Transferred);
        QCOMPARE(result.outcome, std::optional<TransferOutcome>(outcome));
        // Counted over the whole event list, so the row fails both when a refusal is not reported
        // and when a stray byte is mistaken for one.
        QCOMPARE(m_reports.events.count(QStringLiteral("NAK")), naks);
        if (outcome == TransferOutcome::Success) {
            QCOMPARE(m_reports.events.last(), QStringLiteral("Erfolgreich übertragen!"));
            // The loader stores once EOT is in; the tool does not wait for that.
            QTRY_VERIFY(QFile::exists(received));
            QFile stored(received);
            QVERIFY(stored.open(QIODevice::ReadOnly));
            // 1022 bytes do not fill the last block of 128, so two zero bytes follow: 8 * 128 =
            // 1024.
            QCOMPARE(stored.readAll(), image + QByteArray(2, '\0'));   // padded to 8 blocks
        } else {
            // Only the last two statuses are compared, because those before them depend on how far
            // the transfer got. The error has to be shown first and then make way for "READY".
            QCOMPARE(m_reports.statuses.mid(m_reports.statuses.size() - 2),
                     (QStringList{"Retry error!", "READY"}));
        }
        // Every ending deletes the temporary image and restores the window.
        QVERIFY(!QFile::exists(source));
        QCOMPARE(m_reports.windowEnabled.last(), true);
        QVERIFY(!m_session->devicePort.isOpen());
    }

    // The complete way with a file for this very device: the search finds it, both questions are
    // answered with yes, the image is fetched, flashed and compared byte by byte with what the
    // loader stored.
    void firmwareUpdateFlashesAndListsThePortsAgain()
    {
        const QString received = m_ports.filePath(QStringLiteral("flashed.bin"));
        QFile::remove(received);
        auto device = startDevice(4, {"--loader-out", received});
        connectedIdentity();
        QByteArray image(5000, '\0');
        // 251 is prime, so the pattern never lines up with the 128-byte blocks and no two of the
        // 40 blocks are alike. A block stored in the wrong place is noticed.
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i % 251);
        m_updates->setRoute(QStringLiteral("/fwupdate/0F0B1705"), 200, image);
        // Answers each question with yes, where `answers` gives a separate reply per question in
        // the order they are asked.
        m_reports.yes = true;
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QVERIFY(result.flashed());
        QCOMPARE(m_reports.events.mid(0, 3), (QStringList{"Starte Download...", "Download erfolgreich", "auf Reset warten..."}));
        QCOMPARE(m_reports.events.mid(3, 3), (QStringList{"Controllerreset empfangen", "Handshake abgeschlossen", "Blöcke gesamt: 40"}));
        QCOMPARE(m_reports.events.last(), QStringLiteral("Erfolgreich geflasht!"));
        QVERIFY(m_reports.statuses.contains(QStringLiteral("100 % übertragen!")));
        QTRY_VERIFY(QFile::exists(received));
        QFile stored(received);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        // 5000 / 128 is a little over 39, so 40 blocks are sent, which makes 5120 bytes with 120
        // zero bytes at the end. This is the same 40 that the event list names as the total.
        QCOMPARE(stored.readAll(), image + QByteArray(40 * 128 - 5000, '\0'));
        // The image gone, the probe kept.
        QVERIFY(!QFile::exists(programFile(QStringLiteral("jdwiii.hzg"))));
        QVERIFY(QFile::exists(programFile(QStringLiteral("firmware.txt"))));
        // The same path is asked for twice: the search fetches it to see whether it exists and
        // keeps it as "firmware.txt", then the download fetches it again as "jdwiii.hzg".
        QCOMPARE(m_updates->requestedPaths(), (QStringList{"/fwupdate/0F0B1705", "/fwupdate/0F0B1705"}));
        verifyFirmwareEnding();
    }

    // Nothing is set up at the per-device path, so the search goes on to the information file,
    // finds 166 above 165 and offers the type 3 image. The device then refuses every block. The
    // downloaded image stays on disk, where a successful flash would have removed it.
    void abandonedFlashKeepsTheImageAndTheConnection()
    {
        auto device = startDevice(4, {"--nak-storm"});
        connectedIdentity(QStringLiteral("165"), QStringLiteral("3"));
        m_updates->setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "166,V1.66");
        m_updates->setRoute(QStringLiteral("/fwupdate/3_180_3_lastfw"), 200, QByteArray(600, 'f'));
        m_reports.yes = true;
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(result.outcome, std::optional<TransferOutcome>(TransferOutcome::Abandoned));
        QCOMPARE(m_reports.events.last(), QStringLiteral("Retry error!"));
        QVERIFY(QFile::exists(programFile(QStringLiteral("jdwiii.hzg"))));
        verifyFirmwareEnding();
    }

    // The information file reads "number,text" and only the number is compared. An update is
    // offered when the server's number is strictly greater: 166 against 165 is, 166 against 166 or
    // 170 is not. A per-device file skips the comparison, so 999 on the device against 100 on the
    // server still brings the download question.
    void firmwareSearch_data()
    {
        QTest::addColumn<QString>("firmware");       // the device's version text
        QTest::addColumn<int>("probeStatus");        // the per-device file
        QTest::addColumn<int>("informationStatus");
        QTest::addColumn<QByteArray>("information");
        QTest::addColumn<QStringList>("titles");     // every question and message, in order
        QTest::addColumn<FirmwareUpdate::Ending>("ending");

        using E = FirmwareUpdate::Ending;
        QTest::newRow("per-device file, no version compared") << "999" << 200 << 200 << QByteArray("100,V1.00")
                                                              << QStringList{kSearchTitle, kDownloadTitle} << E::Declined;
        QTest::newRow("information missing") << "165" << 404 << 404 << QByteArray()
                                             << QStringList{kSearchTitle, "Suche fehlgeschlagen!"} << E::SearchFailed;
        QTest::newRow("no comma") << "165" << 404 << 200 << QByteArray("166")
                                  << QStringList{kSearchTitle, "Suche fehlgeschlagen!"} << E::SearchFailed;
        QTest::newRow("same version") << "166" << 404 << 200 << QByteArray("166,V1.66")
                                      << QStringList{kSearchTitle, "Firmware ist aktuell!"} << E::Current;
        QTest::newRow("device newer") << "170" << 404 << 200 << QByteArray("166,V1.66")
                                      << QStringList{kSearchTitle, "Firmware ist aktuell!"} << E::Current;
        // "V2" does not start with a digit and is taken as 0. 0 is not greater than the device's
        // 0, so the firmware counts as current and the search does not fail, unlike with a missing
        // comma.
        QTest::newRow("no number counts as 0") << "0" << 404 << 200 << QByteArray("V2,V2")
                                               << QStringList{kSearchTitle, "Firmware ist aktuell!"} << E::Current;
        QTest::newRow("server newer") << "165" << 404 << 200 << QByteArray("166,V1.66")
                                      << QStringList{kSearchTitle, kDownloadTitle} << E::Declined;
    }
    void firmwareSearch()
    {
        QFETCH(QString, firmware);
        QFETCH(int, probeStatus);
        QFETCH(int, informationStatus);
        QFETCH(QByteArray, information);
        QFETCH(QStringList, titles);
        QFETCH(FirmwareUpdate::Ending, ending);
        connectedIdentity(firmware);
        m_updates->setRoute(QStringLiteral("/fwupdate/0F0B1705"), probeStatus, "per-device image");
        m_updates->setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), informationStatus, information);
        // Yes to the search, No to the download.
        m_reports.answers = {true, false};
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(titlesOf(m_reports), titles);
        QCOMPARE(result.ending, ending);
        // No outcome may be set, because no transfer was started in any of the rows.
        QVERIFY(!result.outcome);
        const QStringList requested = m_updates->requestedPaths();
        QCOMPARE(requested.first(), QStringLiteral("/fwupdate/0F0B1705"));
        // The information file is asked for only when the per-device file was not delivered, and
        // "firmware.txt" is left behind only when it was.
        QCOMPARE(requested.contains(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt")), probeStatus != 200);
        QCOMPARE(QFile::exists(programFile(QStringLiteral("firmware.txt"))), probeStatus == 200);
        QVERIFY(!QFile::exists(programFile(QStringLiteral("jdwiii.hzg"))));
        verifyFirmwareEnding();
    }

    // The name "V1.66" in the question is the text after the comma in the information file, not
    // the number 166. The per-device question names no version.
    void firmwareQuestionTexts()
    {
        connectedIdentity(QStringLiteral("165"));
        m_updates->setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "166,V1.66");
        m_reports.answers = {true, false};
        FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(m_reports.questions.at(0).text, QStringLiteral("Soll im Internet nach einem Softwareupdate gesucht werden?"));
        QCOMPARE(m_reports.questions.at(1).text,
                 QStringLiteral("Auf dem Server befindet sich Firmwareversion V1.66. Soll die aktuelle Firmwareversion "
                                "runtergeladen und auf dem Gerät installiert werden?")
                     + kPowerWarning);

        // A fresh session, server and recorder for the second half. The first run has left "KJS"
        // as the serial, and its questions would still occupy the indexes 0 and 1.
        init();
        connectedIdentity(QStringLiteral("165"));
        m_updates->setRoute(QStringLiteral("/fwupdate/0F0B1705"), 200, "image");
        m_reports.answers = {true, false};
        FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(m_reports.questions.at(1).text,
                 QStringLiteral("Auf dem Server befindet sich ein Update speziell für die Seriennummer des Gerätes! "
                                "Möchten Sie das Update einspielen?")
                     + kPowerWarning);
    }

    // Answering no before anything is fetched must leave the server without a single request, yet
    // still go through the full ending. The window is locked before the question is asked, so
    // there is something to undo.
    void noToTheSearchStillEnds()
    {
        connectedIdentity();
        m_reports.answers = {false};
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(result.ending, FirmwareUpdate::Ending::Declined);
        QVERIFY(m_updates->requestedPaths().isEmpty());
        QCOMPARE(m_reports.calls.first(), QStringLiteral("setWindowEnabled 0"));
        verifyFirmwareEnding();
    }

    // Only type 3 has an image of its own, with the type appended to revision and version. Any
    // other value in the rows, the empty one included, falls back to the common image.
    void currentImageByDeviceType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("path");
        QTest::newRow("type 3") << "3" << "/fwupdate/3_180_3_lastfw";
        QTest::newRow("type 4") << "4" << "/fwupdate/3_180_lastfw";
        QTest::newRow("no type") << "" << "/fwupdate/3_180_lastfw";
    }
    void currentImageByDeviceType()
    {
        QFETCH(QString, type);
        QFETCH(QString, path);
        connectedIdentity(QStringLiteral("165"), type);
        m_updates->setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "166,V1.66");
        // Nothing at the image's path: the download fails, nothing is sent.
        m_reports.yes = true;
        // The steps are called one by one here, since the offer between search and installation is
        // to be checked. install() needs the offer that search() returned.
        FirmwareUpdate update(*m_session, reports());
        const FirmwareUpdate::Offer offer = update.search();
        // The current image, not one for this device: the window names the update in its caption.
        QVERIFY(!offer.stopped);
        QVERIFY(offer.released);
        const FirmwareUpdate::Result result = update.install(4, offer);
        // This has to come before verifyFirmwareEnding(), which expects the closed port and the
        // replaced serial that belong to a finished update.
        update.finish();
        QCOMPARE(result.ending, FirmwareUpdate::Ending::DownloadFailed);
        // The requests for the per-device file and the information file come first, so the image
        // is the last path asked for.
        QCOMPARE(m_updates->requestedPaths().last(), path);
        QCOMPARE(m_reports.events, (QStringList{"Starte Download...", "Download fehlgeschlagen!", "Datei nicht gefunden (HTTP 404)."}));
        QVERIFY(!QFile::exists(programFile(QStringLiteral("jdwiii.hzg"))));
        verifyFirmwareEnding();
    }

    void imageThatIsNotFlashableIsNamed()
    {
        connectedIdentity();
        // 32767 * 128 = 4194176 bytes, the most the download lets through, so it is reported as
        // successful and the size is refused only afterwards. No simulator is running: that the
        // last line speaks of the size and not of the port shows that the size is checked first.
        m_updates->setRoute(QStringLiteral("/fwupdate/0F0B1705"), 200, QByteArray(32767 * 128, 'x'));
        m_reports.yes = true;
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(result.ending, FirmwareUpdate::Ending::Failed);
        QCOMPARE(m_reports.events.mid(0, 2), (QStringList{"Starte Download...", "Download erfolgreich"}));
        QVERIFY2(m_reports.events.last().contains(QStringLiteral("zu groß")), qPrintable(m_reports.events.last()));
        verifyFirmwareEnding();
    }

    // A reply that is no image, e.g. a captive portal's page answered with
    // 200: refused with a line that says so, and the port is never opened.
    void pageInsteadOfFirmwareIsRefused_data()
    {
        QTest::addColumn<QByteArray>("contentType");   // empty: none sent
        QTest::addColumn<QByteArray>("body");
        // The body is no page, so this row is refused by its content type alone. The doctype and
        // html rows are the other way round: the body gives them away, whatever type is sent or
        // none.
        QTest::newRow("text/html") << QByteArray("text/html") << QByteArray(2000, '\x7f');
        QTest::newRow("text/html with charset, any case") << QByteArray("Text/HTML; charset=utf-8") << QByteArray("\x01\x02image");
        QTest::newRow("doctype") << QByteArray("application/octet-stream") << QByteArray("<!DOCTYPE html><html><body>Login</body></html>");
        QTest::newRow("html after blanks, upper case") << QByteArray() << QByteArray(" \r\n\t <HTML><head>");
        QTest::newRow("doctype, lower case") << QByteArray() << QByteArray("\n<!doctype html>");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void pageInsteadOfFirmwareIsRefused()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        const QString deviceLog = m_ports.filePath(QStringLiteral("page.log"));
        QFile::remove(deviceLog);
        // A device is really there and would answer, so an update that went ahead by mistake would
        // not stop at a missing port but leave a "reset" in this log.
        auto device = startDevice(4, {"--log", deviceLog});
        connectedIdentity(QStringLiteral("165"));
        TestWebServer::Headers headers;
        if (!contentType.isEmpty())
            headers.append({"Content-Type", contentType});
        m_updates->setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "166,V1.66");
        m_updates->setRoute(QStringLiteral("/fwupdate/3_180_lastfw"), 200, body, headers);
        m_reports.yes = true;
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(result.ending, FirmwareUpdate::Ending::DownloadFailed);
        QVERIFY(!result.outcome);
        QCOMPARE(m_reports.events.mid(0, 2), (QStringList{"Starte Download...", "Download fehlgeschlagen!"}));
        // Start, failure and one reason: the reason must be given once and not repeated by another
        // layer.
        QCOMPARE(m_reports.events.size(), 3);
        QVERIFY2(m_reports.events.last().contains(QStringLiteral("Keine Firmware")), qPrintable(m_reports.events.last()));
        QVERIFY(!m_reports.statuses.contains(QStringLiteral("öffne COM-Port")));
        // The status list shows what the tool says it did and the device log what reached the
        // other end; both have to be free of the flash.
        QVERIFY(!readFile(deviceLog).contains("reset"));
        QVERIFY(!QFile::exists(programFile(QStringLiteral("jdwiii.hzg"))));
        verifyFirmwareEnding();
    }

    // A per-device file the server has but that cannot be used, or that
    // cannot be stored here, ends the search with the reason: the current
    // image must not take its place.
    void unusablePerDeviceFileEndsTheSearch_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("a page") << "page" << "Keine Firmware: Der Server hat eine Webseite geschickt";
        QTest::newRow("streamed past the limit") << "streamed" << "Antwort des Servers zu groß (mehr als 4194176 Byte)";
        QTest::newRow("3 GiB announced") << "announced" << "Antwort des Servers zu groß (mehr als 4194176 Byte)";
        QTest::newRow("broken half way") << "broken" << "Der Server hat die Verbindung vorzeitig getrennt";
        QTest::newRow("firmware.txt is a link") << "link" << "ist ein Verweis auf eine andere Datei";
    }
    void unusablePerDeviceFileEndsTheSearch()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        connectedIdentity(QStringLiteral("165"));
        const QString path = QStringLiteral("/fwupdate/0F0B1705");
        const QString elsewhere = m_ports.filePath(QStringLiteral("elsewhere.txt"));
        // The target of the link in the last row. It lies outside the program directory, and its
        // unchanged content below proves that the download did not write through the link.
        QVERIFY(writeFile(elsewhere, "not the tool's"));
        if (kind == QLatin1String("page")) {
            m_updates->setRoute(path, 200, "<!DOCTYPE html><p>Anmelden</p>", {{"Content-Type", "text/html"}});
        } else if (kind == QLatin1String("streamed")) {
            // One byte over the limit and sent without a length, so the excess can be noticed only
            // by counting while the data arrives.
            m_updates->setStreamedRoute(path, QByteArray(kFirmwareImageLimit + 1, 'f'), 64 * 1024);
        } else if (kind == QLatin1String("announced")) {
            // 3 GiB is more than a signed 32-bit number holds, so the product is built from qint64
            // to avoid an overflow. Only 1000 bytes are really sent: the announced length has to
            // be enough for the refusal.
            m_updates->setBrokenRoute(path, QByteArray(1000, 'f'), qint64(3) * 1024 * 1024 * 1024);
        } else if (kind == QLatin1String("broken")) {
            // Announces 5000 bytes and ends after 1000. The part received must not pass for a
            // complete file.
            m_updates->setBrokenRoute(path, QByteArray(1000, 'f'), 5000);
        } else {
            m_updates->setRoute(path, 200, "per-device image");
            QVERIFY(QFile::link(elsewhere, programFile(QStringLiteral("firmware.txt"))));
        }
        // A newer version and a usable image are on offer, so an update that wrongly moved on to
        // them would succeed in doing so and be caught by the checks on titles and requested
        // paths.
        m_updates->setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "166,V1.66");
        m_updates->setRoute(QStringLiteral("/fwupdate/3_180_lastfw"), 200, "current image");
        m_reports.yes = true;
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(result.ending, FirmwareUpdate::Ending::SearchFailed);
        QCOMPARE(titlesOf(m_reports), (QStringList{kSearchTitle, "Suche fehlgeschlagen!"}));
        QCOMPARE(m_reports.events.size(), 1);
        QVERIFY2(m_reports.events.first().contains(line), qPrintable(m_reports.events.first()));
        QVERIFY(!m_updates->requestedPaths().contains(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt")));
        QCOMPARE(readFile(elsewhere), QByteArray("not the tool's"));
        QVERIFY(!QFile::exists(programFile(QStringLiteral("jdwiii.hzg"))));
        // QFileInfo::exists() follows the link and finds the file it points to, so it is true in
        // that row, where the link was left in place. In the other rows no partly received
        // "firmware.txt" may remain.
        QCOMPARE(QFileInfo::exists(programFile(QStringLiteral("firmware.txt"))), kind == QLatin1String("link"));
        verifyFirmwareEnding();
    }

    // The image may have at most 32767 blocks of 128 bytes: a server that
    // sends or announces more is cut off at the limit, which the event list
    // names, and leaves no file behind, not even a temporary one.
    void imageOverTheLimitStopsTheDownload_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("announced");   // else streamed without a length
        QTest::newRow("current image, streamed") << "/fwupdate/3_180_lastfw" << false;
        QTest::newRow("current image, 3 GiB announced") << "/fwupdate/3_180_lastfw" << true;
        QTest::newRow("current image of type 3, streamed") << "/fwupdate/3_180_3_lastfw" << false;
        QTest::newRow("current image of type 3, 3 GiB announced") << "/fwupdate/3_180_3_lastfw" << true;
    }
    void imageOverTheLimitStopsTheDownload()
    {
        QFETCH(QString, path);
        QFETCH(bool, announced);
        // The path tells which type the device needs: "3_180_3_lastfw" contains "_3_" and asks for
        // type 3, "3_180_lastfw" does not.
        connectedIdentity(QStringLiteral("165"), path.contains(QLatin1String("_3_")) ? QStringLiteral("3") : QStringLiteral("1"));
        if (announced)
            m_updates->setBrokenRoute(path, QByteArray(1000, 'f'), qint64(3) * 1024 * 1024 * 1024);
        else
            m_updates->setStreamedRoute(path, QByteArray(kFirmwareImageLimit + 1, 'f'), 64 * 1024);
        m_updates->setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), 200, "166,V1.66");
        // An image from an earlier download lies at the target. A refused download must not
        // replace or shorten it, so its content is compared at the end.
        QVERIFY(writeFile(programFile(QStringLiteral("jdwiii.hzg")), "older image"));
        m_reports.yes = true;
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(result.ending, FirmwareUpdate::Ending::DownloadFailed);
        QCOMPARE(m_reports.events.mid(0, 2), (QStringList{"Starte Download...", "Download fehlgeschlagen!"}));
        QVERIFY2(m_reports.events.last().contains(QStringLiteral("mehr als 4194176 Byte")), qPrintable(m_reports.events.last()));
        QVERIFY(!m_reports.statuses.contains(QStringLiteral("öffne COM-Port")));
        // The older image is kept as it was; nothing else is left.
        QCOMPARE(readFile(programFile(QStringLiteral("jdwiii.hzg"))), QByteArray("older image"));
        // Hidden and system entries are listed too, because a temporary file may have a name that
        // starts with a dot and would otherwise go unseen.
        const QStringList left = QDir(m_programDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QCOMPARE(left, (QStringList{"jdwiii.hzg"}));
        verifyFirmwareEnding();
    }

    // The one rule that tells an image from a page, as the fuzzing harness
    // calls it too.
    void firmwareImageRule_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("image");
        // The length is given because the data contains zero bytes; without it the array would end
        // at the first one, which here is the very first byte, and the row would test empty input.
        QTest::newRow("binary") << QByteArray("\x00\x20\x00\x20\x91\x01", 6) << QByteArray() << true;
        QTest::newRow("binary, octet-stream") << QByteArray("\x7f") << QByteArray("application/octet-stream") << true;
        QTest::newRow("text that is not a page") << QByteArray("  <hello>") << QByteArray("text/plain") << true;
        // Only a complete "<html" or "<!doctype" marks a page. A start that breaks off earlier is
        // let through as an image.
        QTest::newRow("tag cut short") << QByteArray("<htm") << QByteArray() << true;
        QTest::newRow("xhtml type") << QByteArray("\x01") << QByteArray("application/xhtml+xml") << true;
        QTest::newRow("text/html") << QByteArray("\x01") << QByteArray("text/html") << false;
        QTest::newRow("TEXT/HTML with blanks") << QByteArray("\x01") << QByteArray(" TEXT/HTML ; charset=ISO-8859-1") << false;
        QTest::newRow("<html>") << QByteArray("<html>") << QByteArray() << false;
        QTest::newRow("<HtMl after blanks") << QByteArray("\r\n \t\f\v<HtMl lang=de>") << QByteArray() << false;
        QTest::newRow("<!DOCTYPE") << QByteArray("<!DOCTYPE html>") << QByteArray("application/octet-stream") << false;
        // The byte-order mark is skipped like the blanks, so a page saved with one is still
        // recognised.
        QTest::newRow("<!doctype after a byte-order mark") << QByteArray("\xEF\xBB\xBF\n<!doctype html>") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray() << QByteArray() << false;
        // 512 blanks hold nothing that could be firmware, so the start is refused like an empty
        // one, although no tag is found in it.
        QTest::newRow("blanks only") << QByteArray(512, ' ') << QByteArray("application/octet-stream") << false;
    }
    void firmwareImageRule()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, image);
        QCOMPARE(isFirmwareImage(start, contentType), image);
        const std::optional<QString> why = notFirmwareText(start, contentType);
        // Both functions have to agree: a reason is returned exactly when the data is not an
        // image. If they drifted apart, a download could be refused without a line that explains
        // it.
        QCOMPARE(!why, image);
        if (why)
            QVERIFY2(why->startsWith(QStringLiteral("Keine Firmware")), qPrintable(*why));
    }

    // Why the update could not go on is in the event list, not only in the log.
    void failuresAreNamedInTheEventList_data()
    {
        // The first row would get a good answer with status 200, so the missing host is its only
        // possible cause, and no request may reach the server. The other two ask for the
        // per-device file, get a 404 and then fail on the information file.
        QTest::addColumn<bool>("host");
        QTest::addColumn<int>("informationStatus");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("requested");
        QTest::newRow("no update server set") << false << 200 << "Die Einstellung UpdateServerHost fehlt." << QStringList{};
        QTest::newRow("information not found") << true << 404 << "Datei nicht gefunden (HTTP 404)."
                                               << QStringList{"/fwupdate/0F0B1705", "/fwupdate/ZEL_KORVA_3_180.txt"};
        QTest::newRow("server error") << true << 500 << "Fehler auf dem Server (HTTP 500)"
                                      << QStringList{"/fwupdate/0F0B1705", "/fwupdate/ZEL_KORVA_3_180.txt"};
    }
    void failuresAreNamedInTheEventList()
    {
        QFETCH(bool, host);
        QFETCH(int, informationStatus);
        QFETCH(QString, line);
        QFETCH(QStringList, requested);
        // Done before connectedIdentity(), which writes into the session that is current at that
        // moment.
        if (!host) {
            AppSettings settings = m_session->settings;
            settings.UpdateServerHost.clear();
            m_session = std::make_unique<Session>(settings, m_programDir->path());
        }
        connectedIdentity(QStringLiteral("165"));
        m_updates->setRoute(QStringLiteral("/fwupdate/ZEL_KORVA_3_180.txt"), informationStatus, "166,V1.66");
        m_reports.yes = true;
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(result.ending, FirmwareUpdate::Ending::SearchFailed);
        QCOMPARE(titlesOf(m_reports), (QStringList{kSearchTitle, "Suche fehlgeschlagen!"}));
        QCOMPARE(m_reports.events.size(), 1);
        // Only the start of the line is compared, which leaves room for further detail after the
        // text of the row.
        QVERIFY2(m_reports.events.first().startsWith(line), qPrintable(m_reports.events.first()));
        QVERIFY(m_reports.calls.contains(QStringLiteral("showList")));
        QCOMPARE(m_updates->requestedPaths(), requested);
        verifyFirmwareEnding();
    }

    // No simulator is started, so the download succeeds and the port fails. This is the opposite
    // case to the refused images, which stop before the port.
    void portThatDoesNotOpenBeforeTheFlash()
    {
        connectedIdentity();
        m_updates->setRoute(QStringLiteral("/fwupdate/0F0B1705"), 200, "image");
        m_reports.yes = true;
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(result.ending, FirmwareUpdate::Ending::Failed);
        // Comparing the last event with itself fixes the number of lines: two from the download,
        // the waiting line and exactly one reason, whose text is checked separately below.
        QCOMPARE(m_reports.events.mid(2), (QStringList{"auf Reset warten...", m_reports.events.last()}));
        QVERIFY2(m_reports.events.last().startsWith(QStringLiteral("COM-Port 4 lässt sich nicht öffnen")), qPrintable(m_reports.events.last()));
        // The image stays for the next try.
        QVERIFY(QFile::exists(programFile(QStringLiteral("jdwiii.hzg"))));
        verifyFirmwareEnding();
    }

    void recoveryNumberNamesTheServerFile()
    {
        // A number with characters that mean something in a URL.
        m_session->fields.fwupdateser = QStringLiteral("12 3?x#y%");
        m_reports.answers = {true, false};
        FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(m_updates->requestedPaths().first(), QStringLiteral("/fwupdate/12%203%3Fx%23y%25"));
    }

    // After a cancelled recovery (or any text that names no file) the update
    // asks the server nothing: "/fwupdate/" alone is a directory listing.
    void firmwareUpdateRefusesASerialThatNamesNoFile_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::newRow("empty") << "";
        QTest::newRow("a dot") << ".";
        QTest::newRow("device name") << "nul";
    }
    void firmwareUpdateRefusesASerialThatNamesNoFile()
    {
        QFETCH(QString, serial);
        connectedIdentity();
        // Set after connectedIdentity(), which fills in a valid serial that would otherwise
        // replace this one.
        m_session->fields.fwupdateser = serial;
        // The listing would be delivered with 200 if it were asked for, so a request for the bare
        // directory would not go by unnoticed as a 404.
        m_updates->setRoute(QStringLiteral("/fwupdate/"), 200, "<html>index</html>");
        m_reports.yes = true;
        const FirmwareUpdate::Result result = FirmwareUpdate(*m_session, reports()).run(4);
        QCOMPARE(result.ending, FirmwareUpdate::Ending::Failed);
        QCOMPARE(m_updates->requestedPaths(), QStringList());
        // The search question still comes first; the refusal follows as a message once it is
        // answered with yes, and no download question is reached.
        QCOMPARE(titlesOf(m_reports), (QStringList{kSearchTitle, "Firmware-Update"}));
        QVERIFY2(m_reports.questions.last().text.startsWith(QStringLiteral("Die Nummer darf ")),
                 qPrintable(m_reports.questions.last().text));
        QVERIFY(!QFile::exists(programFile(QStringLiteral("firmware.txt"))));
        verifyFirmwareEnding();
    }

    void recovery_data()
    {
        // An optional without a value stands for the cancelled dialog, an empty text for one
        // confirmed without input. Both clear the serial and show no device frame. Refused input
        // leaves the old serial "0F0B1705" in place and brings a message.
        QTest::addColumn<std::optional<QString>>("typed");
        QTest::addColumn<QString>("serial");     // the serial number text after it
        QTest::addColumn<bool>("frame");         // the device frame shown
        QTest::addColumn<bool>("refused");
        QTest::newRow("number") << std::optional<QString>("123") << "123" << true << false;
        QTest::newRow("empty") << std::optional<QString>("") << "" << false << false;
        QTest::newRow("cancelled") << std::optional<QString>() << "" << false << false;
        QTest::newRow("parent directory") << std::optional<QString>("../123") << "0F0B1705" << false << true;
        QTest::newRow("slash") << std::optional<QString>("a/b") << "0F0B1705" << false << true;
        QTest::newRow("backslash") << std::optional<QString>("a\\b") << "0F0B1705" << false << true;
        QTest::newRow("drive") << std::optional<QString>("c:x") << "0F0B1705" << false << true;
        QTest::newRow("a dot") << std::optional<QString>(".") << "0F0B1705" << false << true;
        QTest::newRow("dots") << std::optional<QString>("...") << "0F0B1705" << false << true;
        QTest::newRow("blank") << std::optional<QString>(" ") << "0F0B1705" << false << true;
        QTest::newRow("trailing dot") << std::optional<QString>("x.") << "0F0B1705" << false << true;
        QTest::newRow("trailing blank") << std::optional<QString>("123 ") << "0F0B1705" << false << true;
        QTest::newRow("device name") << std::optional<QString>("CON") << "0F0B1705" << false << true;
        // The extension does not help: "Com3.eep" is refused like "Com3", and upper or lower case
        // makes no difference.
        QTest::newRow("device name, any case, extension") << std::optional<QString>("Com3.eep") << "0F0B1705" << false << true;
        QTest::newRow("printer") << std::optional<QString>("lpt9") << "0F0B1705" << false << true;
    }
    void recovery()
    {
        QFETCH(std::optional<QString>, typed);
        QFETCH(QString, serial);
        QFETCH(bool, frame);
        QFETCH(bool, refused);
        m_session->fields.fwupdateser = QStringLiteral("0F0B1705");
        // Taken over as it is, so the cancelled row passes on the missing value and not an empty
        // text.
        m_reports.textAnswer = typed;
        const bool shown = Recovery(*m_session, m_reports).run();
        QCOMPARE(m_reports.questions.first().title, QStringLiteral("Recovery"));
        QVERIFY(m_reports.questions.first().text.startsWith(QStringLiteral("Diese Funktion ist dafür gedacht, falls ein Firmwareupdate fehlschlug.")));
        QCOMPARE(m_session->fields.fwupdateser, serial);
        QCOMPARE(shown, frame);
        // Checked in both directions: refused input must be explained, while a valid, empty or
        // cancelled one must pass without a message.
        QCOMPARE(m_reports.calls.contains(QStringLiteral("showMessage")), refused);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed; the dialogs exist only as
// recorded reports. The class is defined in this source file, which is why the moc output has to
// be included below it.
QTEST_GUILESS_MAIN(DeviceOperationsTest)
#include "tst_deviceoperations.moc"
