// The device named by its serial number (--device) and the output for
// scripts (--json), from outside: the built zelkorva-cli run through
// QProcess against simulated devices on real ptys, the maker's update
// information over real HTTPS on 127.0.0.1. The JSON form is parsed back and
// held against the text form of the same call, name by name.
#include "clirunner.h"
#include "samplecatalogue.h"
#include "support/simulateddevice.h"
#include "support/testcertificate.h"
#include "support/testfiles.h"
#include "support/testwebserver.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Result 1 stands for a well-formed call that could not be carried out, such as a serial number
// found on no port or on two; 2 stands for a call refused for its arguments, before a device is
// touched.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Looked for after a line break in the error output, so the sentence with the reason has to come
// first and the usage text below it.
const QByteArray kUsageStart = "Aufruf: zelkorva-cli";
// init() gives this path its usual content before every case; connectJsonHasTheTextsFields()
// replaces the content with that of its row.
const QString kUpdateInformation = QStringLiteral("/fwupdate/ZEL_KORVA_3_181.txt");

// One simulated device: its COM number and the simulator's options.
struct PlacedDevice {
    int com = 0;
    QStringList options;
};
using Devices = QList<PlacedDevice>;

// How the JSON form gives a value of the text form.
enum class Kind { Text, Integer, Decimal };

// The names whose values are numbers; every other value is a text.
const QHash<QString, Kind> kNumbers{
    {QStringLiteral("btversion"), Kind::Integer},  {QStringLiteral("hwrevision"), Kind::Integer},
    {QStringLiteral("ECUTYP"), Kind::Integer},     {QStringLiteral("firmwareversion"), Kind::Integer},
    {QStringLiteral("option0"), Kind::Integer},    {QStringLiteral("option1"), Kind::Integer},
    {QStringLiteral("option2"), Kind::Integer},    {QStringLiteral("restricted"), Kind::Integer},
    {QStringLiteral("threshold"), Kind::Decimal},
};

// The one JSON object of a line, or why the line is none.
std::optional<QJsonObject> objectOf(const QByteArray &line, QString &why)
{
    // fromJson() also reports an error when anything but blanks follows the document, so two
    // objects on one line do not pass.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // An array is valid JSON too, hence the second condition.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Both texts go into one arg() call: a "%2" inside the printed line is then not taken for
        // a placeholder.
        why = QStringLiteral("no JSON object: %1 (%2)").arg(QString::fromUtf8(line), error.errorString());
        return std::nullopt;
    }
    return document.object();
}

// How `object` differs from the text form's lines "name=value" of the same
// call and from `com`; empty when it has exactly their names, each value as
// kNumbers says, and "com" just when a port was used.
QString mismatch(const QJsonObject &object, const QByteArrayList &textLines, std::optional<int> com)
{
    // Collects the names in the order of the text lines; the comparison at the end holds them
    // against the keys of the object.
    QStringList names;
    for (const QByteArray &line : textLines) {
        // The first '=' separates, so a value may itself contain further ones. An empty line has
        // none and is reported.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            return QStringLiteral("text line without '=': %1").arg(QString::fromUtf8(line));
        const QString name = QString::fromUtf8(line.left(equals));
        const QString text = QString::fromUtf8(line.mid(equals + 1));
        names << name;
        // A name missing from the object gives an undefined value, which is neither a string nor a
        // number and so fails in whichever branch it reaches.
        const QJsonValue value = object.value(name);
        // A name that is not in kNumbers counts as text. A new numeric field therefore has to be
        // entered there, or its JSON number is reported as a difference.
        switch (kNumbers.value(name, Kind::Text)) {
        case Kind::Text:
            if (!value.isString() || value.toString() != text)
                return QStringLiteral("%1: text %2, JSON %3").arg(name, text, QString::number(int(value.type())));
            break;
        case Kind::Integer:
            // The number is turned back into text and compared as such: 170 matches "170" but not
            // "0170", and -2 matches "-2".
            if (!value.isDouble() || QString::number(value.toInteger()) != text)
                return QStringLiteral("%1: text %2, JSON not that number").arg(name, text);
            break;
        case Kind::Decimal:
            // Either decimal sign: the text is in the user's format.
            if (!value.isDouble() || value.toDouble() != QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble())
                return QStringLiteral("%1: text %2, JSON not that number").arg(name, text);
            break;
        }
    }
    // Without a port "com" stays out of the expected names, so an object that has it all the same
    // fails in the comparison of the names below.
    if (com) {
        names << QStringLiteral("com");
        if (!object.value(QStringLiteral("com")).isDouble() || object.value(QStringLiteral("com")).toInt() != *com)
            return QStringLiteral("com is not %1").arg(*com);
    }
    // Sorting both lists makes the order of the text lines irrelevant. A name printed twice in the
    // text still fails, because an object has each key just once.
    QStringList keys = object.keys();
    keys.sort();
    names.sort();
    if (keys != names)
        return QStringLiteral("names %1, text has %2").arg(keys.join(QLatin1Char(',')), names.join(QLatin1Char(',')));
    return {};
}

} // namespace

using namespace clirunner;

// Runs the CLI once per call against simulated devices and judges it by exit code, both outputs
// and the files left behind. The certificate and the web server last for the whole run, while
// init() builds new data and port directories with matching settings for every data row and
// cleanup() ends the devices. A case first starts its devices with startDevices(), then calls the
// CLI through runOnData(), which puts the data directory in front. The JSON cases make the same
// call in both forms and let objectOf() and mismatch() compare them.
class CliDeviceTest : public QObject {
    Q_OBJECT
private:
    // Shared by all cases: initTestCase() starts the server with this certificate, and
    // settingsFor() names the certificate's file to the CLI as the one to accept.
    TestCertificate m_certificate;
    TestWebServer m_maker;

    // Fresh for every case.
    std::unique_ptr<QTemporaryDir> m_data;
    // Declared before m_devices, so on destruction the simulators go first and the directory with
    // their ports afterwards.
    std::unique_ptr<QTemporaryDir> m_ports;
    std::vector<std::unique_ptr<SimulatedDevice>> m_devices;

    // Asks the server for its port, so it may be called only after initTestCase() has started it.
    // The directory is a parameter, but every caller passes that of m_ports.
    QByteArray settingsFor(const QString &portDirectory) const
    {
        return settingsText(portDirectory, "MakerWebServerHost=127.0.0.1\n"
                                           "HttpsPort=" + QByteArray::number(m_maker.port()) + "\n"
                                           "CaCertificates=" + m_certificate.certificateFile().toUtf8() + "\n");
    }

    // Adds no data directory of its own. jsonKeepsOutsideTextsWhole() calls it directly because it
    // brings its own --data-dir.
    CliRun runCli(const QStringList &arguments,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        // The event loop keeps running: it serves the maker's web server.
        return runToEnd(arguments, {}, environment, m_ports->path());
    }

    // A call on the case's data directory.
    CliRun runOnData(const QStringList &arguments,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        // The option goes in front of the command: {"scan", "--json"} becomes --data-dir, the
        // path, scan, --json.
        return runCli(QStringList{"--data-dir", m_data->path()} + arguments, environment);
    }

    // Stops at the first device that does not run and returns false instead of using QVERIFY here,
    // which would leave just this helper and let the case go on. Devices already started stay in
    // m_devices until cleanup().
    bool startDevices(const Devices &devices)
    {
        for (const PlacedDevice &device : devices) {
            m_devices.push_back(SimulatedDevice::started(m_ports->path(), device.com, device.options));
            if (!m_devices.back()->running())
                return false;
        }
        return true;
    }

    // For files that the simulators read or write. They lie with the ports, apart from the data
    // directory in which the cases look for what the CLI stored.
    QString portFile(const QString &name) const { return QDir(m_ports->path()).filePath(name); }
    QString dataFile(const QString &name) const { return QDir(m_data->path()).filePath(name); }

    // Works on a copy of the environment, so the test process keeps its own locale. LC_ALL takes
    // precedence over LANG and the other LC_ variables, which makes the decimal sign independent
    // of the machine.
    static QProcessEnvironment withCatalogue(const QByteArray &locale)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZELKORVA_CATALOGUE_KEY"), samplecatalogue::kKey);
        environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        return environment;
    }

private Q_SLOTS:
    // When a check fails here, QtTest runs none of the cases: without the program or the web
    // server each of them would fail for the same reason.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(CliProcess::program()), qPrintable(CliProcess::program()));
        QVERIFY2(m_certificate.isValid(), qPrintable(m_certificate.errorText()));
        QVERIFY(m_maker.startHttps(m_certificate));
    }

    // Runs before every data row, not just once per test function. The directories come first,
    // because the settings hold the path of the port directory.
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        m_ports = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid() && m_ports->isValid());
        QVERIFY(writeSettings(m_data->path(), settingsFor(m_ports->path())));
        // A device started without --fw reports firmware 166, so 167 is an update for it, while
        // one started with --fw 170 is already ahead. Setting the route again also undoes what the
        // row before put there.
        m_maker.setRoute(kUpdateInformation, 200, "167,1.67");
    }

    // QtTest calls this after a failed case as well. The simulators must be gone before the next
    // init() replaces the directory that holds their ports.
    void cleanup()
    {
        m_devices.clear();
    }

    // The device on COM 7 answers with a bad checksum and must not disturb the search. COM 3 is
    // given no --serial and so has the simulator's own, 0F0B1705.
    void deviceNamesItsPort_data()
    {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("com");
        const Devices three{{3, {"--stage", "181"}},
                            {5, {"--stage", "181", "--serial", "0A0B0C0D", "--fw", "170"}},
                            {7, {"--bad-checksum"}}};
        // The device sought is neither the first nor the last port, so taking whichever answers
        // first would be noticed.
        QTest::newRow("upper case") << three << QStringLiteral("0A0B0C0D") << 5;
        QTest::newRow("lower case") << three << QStringLiteral("0a0b0c0d") << 5;
        QTest::newRow("mixed case") << three << QStringLiteral("0f0B1705") << 3;
        // A serial number without letters could be mistaken for a plain number; it has to be
        // matched as the eight digits it is.
        QTest::newRow("digits only") << Devices{{3, {"--stage", "181"}}, {9, {"--stage", "181", "--serial", "12345678"}}}
                                     << QStringLiteral("12345678") << 9;
    }
    void deviceNamesItsPort()
    {
        // The call with --device prints what the same call with --port of
        // that device's COM prints.
        QFETCH(Devices, devices);
        QFETCH(QString, serial);
        QFETCH(int, com);
        QVERIFY(startDevices(devices));

        // The run by port is the yardstick for the runs by serial number, and its own first line
        // proves that the expected device sits on this COM.
        const CliRun byPort = runOnData({"connect", "--port", QString::number(com)});
        QCOMPARE(byPort.err, QByteArray());
        QCOMPARE(byPort.exitCode, kExitOk);
        QVERIFY(byPort.out.startsWith("fwupdateser=" + serial.toUpper().toLatin1() + "\n"));
        // Succeeds only if the call by port has stored the image. With the file gone, the first
        // call by serial number has to write it anew.
        QVERIFY(QFile::remove(dataFile(serial.toUpper() + QStringLiteral(".eep"))));

        // Both spellings of the option, the value as the next argument and the value after '='.
        for (const QStringList &named : {QStringList{"--device", serial}, QStringList{"--device=" + serial}}) {
            const CliRun bySerial = runOnData(QStringList{"connect"} + named);
            QCOMPARE(bySerial.err, QByteArray());
            QCOMPARE(bySerial.exitCode, kExitOk);
            QCOMPARE(bySerial.out, byPort.out);
            QVERIFY(QFile::exists(dataFile(serial.toUpper() + QStringLiteral(".eep"))));
        }
    }

    // The sentence lists what was seen in order of the COM numbers, with the serial number where a
    // valid frame arrived and "verfügbar" where none did.
    void deviceNotFoundOnce_data()
    {
        QTest::addColumn<Devices>("devices");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QByteArray>("sentence");
        const PlacedDevice plain{3, {"--stage", "181"}};
        const PlacedDevice other{5, {"--stage", "181", "--serial", "0A0B0C0D"}};
        const PlacedDevice broken{7, {"--bad-checksum"}};
        QTest::newRow("no such device")
            << Devices{plain, other, broken} << QStringLiteral("01020304")
            << QStringLiteral("Kein Gerät mit Seriennummer 01020304 gefunden "
                              "(gesehen: COM 3 0F0B1705, COM 5 0A0B0C0D, COM 7 verfügbar).").toUtf8();
        // Given in lower case, yet the sentence names it in upper case.
        QTest::newRow("no port at all") << Devices{} << QStringLiteral("0f0b1705")
                                        << QStringLiteral("Kein Gerät mit Seriennummer 0F0B1705 gefunden "
                                                          "(kein Port gesehen).").toUtf8();
        // The frame carries exactly the serial number sought, but its checksum is wrong. It must
        // neither be taken as a match nor be shown with its number.
        QTest::newRow("the serial of a frame that did not hold")
            << Devices{{4, {"--bad-checksum", "--serial", "01020304"}}} << QStringLiteral("01020304")
            << QStringLiteral("Kein Gerät mit Seriennummer 01020304 gefunden (gesehen: COM 4 verfügbar).").toUtf8();
        // COM 3 and COM 8 both have the simulator's own serial number. The call must refuse rather
        // than pick one of them.
        QTest::newRow("two devices with it")
            << Devices{plain, other, {8, {"--stage", "181"}}} << QStringLiteral("0F0B1705")
            << QStringLiteral("Mehr als ein Gerät mit Seriennummer 0F0B1705 gefunden "
                              "(gesehen: COM 3 0F0B1705, COM 5 0A0B0C0D, COM 8 0F0B1705).").toUtf8();
    }
    void deviceNotFoundOnce()
    {
        // Connect and a transfer alike: one sentence, nothing done.
        QFETCH(Devices, devices);
        QFETCH(QString, serial);
        QFETCH(QByteArray, sentence);
        QVERIFY(startDevices(devices));
        // A real file, so that flash cannot fail for want of its image and the error is the one
        // about the device.
        const QString image = dataFile(QStringLiteral("image.bin"));
        QVERIFY(writeFile(image, QByteArray(300, 'x')));

        for (const QStringList &call : {QStringList{"connect", "--device", serial},
                                        QStringList{"flash", "--device", serial, image},
                                        QStringList{"config", "show", "--json", "--device", serial}}) {
            const CliRun run = runOnData(call);
            QCOMPARE(run.err, sentence + "\n");
            QCOMPARE(run.exitCode, kExitFailed);
            // Holds for the --json call too: a failure goes to the error output as a plain
            // sentence, and a script reading the output finds no half object.
            QCOMPARE(run.out, QByteArray());
        }
        // Not one image, whatever its name: the devices seen during the search must not have been
        // stored either.
        QCOMPARE(QDir(m_data->path()).entryList({QStringLiteral("*.eep")}, QDir::Files), QStringList());
    }

    void deviceCallsMalformed_data()
    {
        // FILE: a file in the data directory; COM 5 holds device 0A0B0C0D,
        // so a call that slipped through would find it.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("why");
        const QByteArray both = "--port und --device nicht zusammen angeben.";
        const QByteArray notSerial = "--device braucht eine Seriennummer aus 8 Hex-Ziffern.";
        QTest::newRow("connect, --port and --device") << QStringList{"connect", "--port", "5", "--device", "0A0B0C0D"} << both;
        QTest::newRow("flash, --device and --port") << QStringList{"flash", "--device", "0A0B0C0D", "--port", "5", "FILE"} << both;
        QTest::newRow("config show, --port and --device")
            << QStringList{"config", "show", "--port", "5", "--device=0a0b0c0d"} << both;
        // Port 0 is outside 1 to 99, but the answer is still the one about both options, so that
        // check has to come before the one of the value.
        QTest::newRow("both, the port malformed") << QStringList{"connect", "--port", "0", "--device", "0A0B0C0D"} << both;
        QTest::newRow("seven digits") << QStringList{"connect", "--device", "0A0B0C0"} << notSerial;
        QTest::newRow("nine digits") << QStringList{"connect", "--device", "0A0B0C0D0"} << notSerial;
        QTest::newRow("not hex") << QStringList{"connect", "--device", "0A0B0C0G"} << notSerial;
        // This and the next row are eight characters long, so counting alone does not catch them:
        // "0x" or a leading blank would pass with a number parser that tolerates them.
        QTest::newRow("0x in front") << QStringList{"connect", "--device", "0x0B0C0D"} << notSerial;
        QTest::newRow("blank in front") << QStringList{"connect", "--device", " 0A0B0C0"} << notSerial;
        // An empty value counts as --device given wrongly, not as --device left out, hence this
        // sentence and not the one about a missing port.
        QTest::newRow("empty") << QStringList{"flash", "--device=", "FILE"} << notSerial;
        QTest::newRow("not a serial, on a transfer") << QStringList{"upload-config", "--device", "COM5", "FILE"} << notSerial;
        // Refused although both values are the same.
        QTest::newRow("--device twice")
            << QStringList{"connect", "--device", "0A0B0C0D", "--device", "0A0B0C0D"} << QByteArray("--device nur einmal angeben.");
        QTest::newRow("scan with --device") << QStringList{"scan", "--device", "0A0B0C0D"} << QByteArray("scan kennt --device nicht.");
        QTest::newRow("neither") << QStringList{"connect"} << QByteArray("connect braucht --port N (1 bis 99) oder --device S.");
        // The offline identity is complete by itself; adding a device makes the call ambiguous,
        // and neither of the two silently wins.
        QTest::newRow("config show, --device and offline")
            << QStringList{"config", "show", "--device", "0A0B0C0D", "--serial", "1", "--type", "1", "--stage", "181"}
            << QByteArray("config show braucht --port N (1 bis 99), --device S oder --serial, --type und --stage.");
        QTest::newRow("--upload offline")
            << QStringList{"config", "save", "--serial", "1", "--type", "1", "--stage", "181", "--upload"}
            << QByteArray("--upload braucht --port N (1 bis 99) oder --device S.");
        QTest::newRow("--json on config save")
            << QStringList{"config", "save", "--device", "0A0B0C0D", "--json"} << QByteArray("config save kennt --json nicht.");
        QTest::newRow("--json on flash")
            << QStringList{"flash", "--device", "0A0B0C0D", "--json", "FILE"} << QByteArray("flash kennt --json nicht.");
    }
    void deviceCallsMalformed()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, why);
        // The simulator writes here what its loader receives. If the file does not exist after the
        // call, nothing was transferred.
        const QString received = portFile(QStringLiteral("received.bin"));
        QVERIFY(startDevices({{5, {"--stage", "181", "--serial", "0A0B0C0D", "--loader-out", received}}}));
        const QString file = dataFile(QStringLiteral("image.bin"));
        QVERIFY(writeFile(file, QByteArray(300, 'x')));
        // The rows are built without knowing the case's temporary directory, so the placeholder is
        // replaced only now.
        arguments.replaceInStrings(QStringLiteral("FILE"), file);

        const CliRun run = runOnData(arguments);
        QCOMPARE(run.exitCode, kExitUsage);
        QCOMPARE(run.out, QByteArray());
        // value(0) gives an empty array when nothing was printed, so the comparison fails properly
        // where at(0) would stop the program.
        QCOMPARE(linesOf(run.err).value(0), why);
        QVERIFY(run.err.contains("\n" + kUsageStart));
        QVERIFY(!QFile::exists(received));
        QVERIFY(!QFile::exists(dataFile(QStringLiteral("0A0B0C0D.eep"))));
    }

    // One row with the serial number in lower case and one with '=', so both transfers also cover
    // the ways to write the option.
    void transferGoesToTheNamedDevice_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("lastLine");
        QTest::newRow("flash") << QStringList{"flash", "--device", "0a0b0c0d", "FILE"} << QByteArray("Erfolgreich geflasht!");
        QTest::newRow("upload-config") << QStringList{"upload-config", "--device=0A0B0C0D", "FILE"}
                                       << QStringLiteral("Erfolgreich übertragen!").toUtf8();
    }
    void transferGoesToTheNamedDevice()
    {
        // Two devices: the one with the serial number gets the file, the
        // other one nothing.
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, lastLine);
        const QString named = portFile(QStringLiteral("named.bin"));
        const QString other = portFile(QStringLiteral("other.bin"));
        // The device that must stay untouched has the lower COM number, so a transfer that simply
        // took the first port would be noticed.
        QVERIFY(startDevices({{3, {"--loader-out", other}}, {6, {"--serial", "0A0B0C0D", "--loader-out", named}}}));
        // 700 bytes do not fill the last block: 5 blocks of 128 make 640, the remaining 60 need a
        // sixth. That gives 6 lines "ACK" and 6 * 128 = 768 bytes received, the last 68 of them
        // zero.
        const QByteArray image(700, 'i');
        const QString file = dataFile(QStringLiteral("image.bin"));
        QVERIFY(writeFile(file, image));
        arguments.replaceInStrings(QStringLiteral("FILE"), file);

        const CliRun run = runOnData(arguments);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, kExitOk);
        const QByteArrayList printed = linesOf(run.out);
        QCOMPARE(printed.last(), lastLine);
        QCOMPARE(printed.count("ACK"), 6);
        // Tries again for a while, since the simulator's file need not be complete at the moment
        // the CLI ends. The check of the other file follows once this transfer is known to have
        // arrived.
        QTRY_COMPARE(readFile(named), image + QByteArray(768 - 700, '\0'));
        QVERIFY(!QFile::exists(other));
    }

    void scanJsonFollowsItsLines()
    {
        // One device with the simulator's own values, one whose frame does not hold, and one whose
        // serial number consists of digits with leading zeros.
        QVERIFY(startDevices({{3, {}},
                              {5, {"--bad-checksum", "--serial", "0A0B0C0D"}},
                              {7, {"--fw", "170", "--serial", "00000042"}}}));
        const CliRun text = runOnData({"scan"});
        QCOMPARE(text.exitCode, kExitOk);
        const CliRun json = runOnData({"scan", "--json"});
        QCOMPARE(json.err, QByteArray());
        QCOMPARE(json.exitCode, kExitOk);

        // In the order of the text lines, the line itself in each.
        struct Expected {
            int com;
            // Empty for a port without a valid frame; the expected "device" is derived from it.
            std::optional<int> firmware;
            QString serial;
        };
        const QList<Expected> expected{{3, 166, QStringLiteral("0F0B1705")},
                                       {5, std::nullopt, {}},
                                       {7, 170, QStringLiteral("00000042")}};
        const QByteArrayList textLines = linesOf(text.out);
        const QByteArrayList jsonLines = linesOf(json.out);
        // Both sizes are checked first, so at(i) below stays within the lists.
        QCOMPARE(textLines.size(), expected.size());
        QCOMPARE(jsonLines.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QString why;
            const std::optional<QJsonObject> object = objectOf(jsonLines.at(i), why);
            QVERIFY2(object, qPrintable(why));
            const Expected &port = expected.at(i);
            QCOMPARE(object->value(QStringLiteral("line")), QJsonValue(QString::fromUtf8(textLines.at(i))));
            QCOMPARE(object->value(QStringLiteral("com")), QJsonValue(port.com));
            QCOMPARE(object->value(QStringLiteral("device")), QJsonValue(port.firmware.has_value()));
            if (port.firmware) {
                QCOMPARE(object->value(QStringLiteral("firmware")), QJsonValue(*port.firmware));
                // A serial number of digits alone stays a text.
                QCOMPARE(object->value(QStringLiteral("serial")), QJsonValue(port.serial));
                // line, com, device, firmware and serial. The exact count makes an additional name
                // fail as well.
                QCOMPARE(object->size(), 5);
            } else {
                // Just line, com and device: firmware and serial are left out, although this
                // simulator was given a serial number.
                QCOMPARE(object->size(), 3);
            }
        }
    }

    // The rows by serial number also compare two ways of naming the device, because the text form
    // is fetched by port in every row.
    void connectJsonHasTheTextsFields_data()
    {
        QTest::addColumn<QStringList>("device");
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<QByteArray>("information");
        QTest::newRow("by port, update") << QStringList{"--stage", "181"} << QStringList{"--port", "4"}
                                         << QByteArray("167,1.67");
        QTest::newRow("by serial, no update") << QStringList{"--stage", "181", "--serial", "0a0b0c0d", "--fw", "170"}
                                              << QStringList{"--device", "0A0B0C0D"} << QByteArray("167,1.67");
        // As a JSON number this would shrink to 1234; mismatch() insists on the text with its
        // leading zeros.
        QTest::newRow("serial of digits") << QStringList{"--stage", "181", "--serial", "00001234"}
                                          << QStringList{"--device", "00001234"} << QByteArray("167,1.67");
        // The sign has to survive as part of an integer, so "-2" in the text must be the number -2
        // in the object.
        QTest::newRow("negative firmware") << QStringList{"--stage", "181", "--fw", "-2"} << QStringList{"--port", "4"}
                                           << QByteArray("1,1.0");
    }
    void connectJsonHasTheTextsFields()
    {
        QFETCH(QStringList, device);
        QFETCH(QStringList, named);
        QFETCH(QByteArray, information);
        // Set before the first call, so that the text and the JSON form are answered with the same
        // information.
        m_maker.setRoute(kUpdateInformation, 200, information);
        QVERIFY(startDevices({{4, device}}));

        const CliRun text = runOnData(QStringList{"connect", "--port", "4"});
        QCOMPARE(text.err, QByteArray());
        QCOMPARE(text.exitCode, kExitOk);
        const CliRun json = runOnData(QStringList{"connect", "--json"} + named);
        QCOMPARE(json.err, QByteArray());
        QCOMPARE(json.exitCode, kExitOk);
        const QByteArrayList lines = linesOf(json.out);
        QCOMPARE(lines.size(), 1);
        QString why;
        const std::optional<QJsonObject> object = objectOf(lines.first(), why);
        QVERIFY2(object, qPrintable(why));
        // COM 4 is expected in the rows with --device too: the search ended at a port, and the
        // object has to say which.
        const QString differs = mismatch(*object, linesOf(text.out), 4);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
    }

    void jsonKeepsOutsideTextsWhole()
    {
        // A data directory whose name holds what would break a line or a
        // hand-made JSON text: the image path comes back exactly, on one line.
        const QString odd = QDir(m_data->path()).filePath(QStringLiteral("zk \"data\" \\ {x}\n\t\x01ende"));
        QVERIFY(QDir().mkpath(odd));
        // init() wrote settings only into the usual data directory; this one needs its own, with
        // the same ports.
        QVERIFY(writeSettings(odd, settingsFor(m_ports->path())));
        QVERIFY(startDevices({{4, {"--stage", "181"}}}));

        const CliRun run = runCli({"--data-dir", odd, "connect", "--port", "4", "--json"});
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, kExitOk);
        // Together with the next check this means that the one line break is the end of the line.
        // The one in the directory name must appear escaped.
        QCOMPARE(run.out.count('\n'), 1);
        QVERIFY(run.out.endsWith('\n'));
        QString why;
        const std::optional<QJsonObject> object = objectOf(run.out.chopped(1), why);
        QVERIFY2(object, qPrintable(why));
        QCOMPARE(object->value(QStringLiteral("image")).toString(),
                 QDir::toNativeSeparators(QDir(odd).filePath(QStringLiteral("0F0B1705.eep"))));
    }

    // An empty com marks the offline rows, in which the object must not have that name. Stage 180
    // in the last row is the restricted case.
    void configShowJsonHasTheTextsFields_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QStringList>("identity");
        QTest::addColumn<std::optional<int>>("com");
        const QStringList offline{"--serial", "0F0B1705", "--type", "1", "--stage", "181"};
        QTest::newRow("offline, decimal comma") << QByteArray("de_DE.UTF-8") << offline << std::optional<int>();
        QTest::newRow("offline, decimal point") << QByteArray("en_US.UTF-8") << offline << std::optional<int>();
        QTest::newRow("by port") << QByteArray("de_DE.UTF-8") << QStringList{"--port", "2"} << std::optional<int>(2);
        QTest::newRow("by serial") << QByteArray("en_US.UTF-8") << QStringList{"--device", "0f0b1705"}
                                   << std::optional<int>(2);
        QTest::newRow("restricted") << QByteArray("de_DE.UTF-8")
                                    << QStringList{"--serial", "0F0B1705", "--type", "1", "--stage", "180"}
                                    << std::optional<int>();
    }
    void configShowJsonHasTheTextsFields()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QStringList, identity);
        QFETCH(std::optional<int>, com);
        QVERIFY(samplecatalogue::copyInto(m_data->path()));
        const QStringList offline{"--serial", "0F0B1705", "--type", "1", "--stage", "181"};
        // Saved the same way for every row, under the German locale because the threshold is given
        // as "11,5". The locale of the row applies to the two show calls.
        const CliRun saved =
            runOnData(QStringList{"config", "save"} + offline
                          + QStringList{"--line1", "Drehzahl", "--line2", "Öldruck", "--line3", "Ladedruck", "--line4",
                                        "Zuladung", "--line5", "Abgastemperatur", "--line6", "Rußbeladung", "--switch",
                                        "Rundumleuchte", "--speed", "MITTEL", "--option0", "1", "--threshold", "11,5"},
                      withCatalogue("de_DE.UTF-8"));
        QCOMPARE(saved.err, QByteArray());
        QCOMPARE(saved.exitCode, kExitOk);
        // The device holds the saved configuration.
        const QString image = portFile(QStringLiteral("image.bin"));
        // The stored image is handed to the simulator on COM 2, so the rows that read from a
        // device see the same configuration as the offline ones.
        QVERIFY(writeFile(image, readFile(dataFile(QStringLiteral("0F0B1705.eep")))));
        QVERIFY(startDevices({{2, {"--stage", "181", "--image", image}}}));

        const CliRun text = runOnData(QStringList{"config", "show"} + identity, withCatalogue(locale));
        QCOMPARE(text.err, QByteArray());
        QCOMPARE(text.exitCode, kExitOk);
        // Makes sure that the text form itself has the umlaut right. Otherwise two forms damaged
        // in the same way would agree with each other.
        QVERIFY(text.out.contains("line2=" + QStringLiteral("Öldruck").toUtf8() + "\n"));
        const CliRun json = runOnData(QStringList{"config", "show", "--json"} + identity, withCatalogue(locale));
        QCOMPARE(json.err, QByteArray());
        QCOMPARE(json.exitCode, kExitOk);
        const QByteArrayList lines = linesOf(json.out);
        QCOMPARE(lines.size(), 1);
        QString why;
        const std::optional<QJsonObject> object = objectOf(lines.first(), why);
        QVERIFY2(object, qPrintable(why));
        const QString differs = mismatch(*object, linesOf(text.out), com);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        // mismatch() only shows that both forms agree; this fixes the number itself. The saved
        // 11.5 comes back under either decimal sign, while stage 180 gives 10.
        const double threshold = object->value(QStringLiteral("threshold")).toDouble();
        QCOMPARE(threshold, identity.contains(QStringLiteral("180")) ? 10.0 : 11.5);
    }
};

// Provides a QCoreApplication and no display connection. Its event loop is what lets the web
// server answer while a CLI run is under way.
QTEST_GUILESS_MAIN(CliDeviceTest)
#include "tst_cli_device.moc"
