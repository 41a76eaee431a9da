// The block transfer against an XMODEM receiver that nobody here wrote:
// lrzsz's rx, through real pseudo-terminals. A bridge on the tool's line
// plays the loader's reset echo, then passes the bytes to and from rx; the
// file rx writes must be the image the tool sent.
#include "device/blocktransfer.h"
#include "device/deviceoperation.h"
#include "platform/serialport.h"
#include "recordedreports.h"
#include "rxbridge.h"
#include "simulateddevice.h"
#include "support/testfiles.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Restated from the wire, not imported from the code under test.
constexpr char kBar = 0x7C;    // configuration reset request "|"
constexpr char kBrace = 0x7B;  // firmware reset request "{"
constexpr int kCom = 4;

} // namespace

class XmodemPeerTest : public QObject {
    Q_OBJECT
private:
    QString m_rx;

private Q_SLOTS:
    void initTestCase()
    {
        m_rx = QStandardPaths::findExecutable(QStringLiteral("rx"));
        QVERIFY2(!m_rx.isEmpty(), "rx (Debian package lrzsz) is not on PATH; scripts/deps.sh installs it");
    }

    void rxReceivesTheImage_data()
    {
        QTest::addColumn<bool>("firmware");
        QTest::addColumn<int>("fileSize");
        // 32640 bytes take 256 blocks, the last numbered 0; 40960 take 321,
        // so the number wraps past 255 and runs on.
        for (const bool firmware : {false, true}) {
            for (const int size : {0, 1, 127, 128, 1000, 32640, 40960}) {
                QTest::addRow("%s, %d bytes", firmware ? "firmware" : "configuration", size) << firmware << size;
            }
        }
    }
    void rxReceivesTheImage()
    {
        QFETCH(bool, firmware);
        QFETCH(int, fileSize);
        const char reset = firmware ? kBrace : kBar;

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        // Our own slave descriptor keeps the line up while the tool's port opens.
        Pty line;
        QVERIFY(line.linkAs(directory.path(), kCom));
        const QByteArray file = everyByteValue(fileSize);
        const QString filePath = directory.filePath(QStringLiteral("image.bin"));
        QFile out(filePath);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        out.close();
        const TransferImageLoad load = LoadTransferImage(filePath);
        QVERIFY2(load.image, qPrintable(load.error));

        SerialPort port(SerialPortOptions{directory.path(), kTestPollMicroseconds});
        prepareTransferPort(port, kCom);
        QVERIFY2(port.open(), qPrintable(port.errorDetail()));

        RxBridgeRun peer;
        const RxBridgeSetup setup{.rx = m_rx,
                                  .directory = directory.path(),
                                  .outName = QStringLiteral("received.bin"),
                                  .reset = reset,
                                  .logName = QStringLiteral("rx.log"),
                                  .deadlineMs = 40000};
        std::unique_ptr<QThread> bridge(QThread::create([&] { peer = bridgeToRx(line.master(), setup); }));
        bridge->start();
        RecordedReports reports;
        BlockTransfer transfer(port, firmware ? transferprofile::firmware() : transferprofile::configuration(),
                               TransferReports{reports, reports, reports, reports});
        const TransferOutcome outcome = transfer.run(*load.image);
        // The tool does not wait for rx's answer to EOT; rx ends after it.
        // The bridge gives up on its own well within this wait.
        QVERIFY(bridge->wait(60000));
        port.close();

        const QString seen = QStringLiteral("before rx: %1; rx: %2 exit %3 %4")
                                 .arg(QString::fromLatin1(peer.beforeRx.left(16).toHex(' ')), peer.error)
                                 .arg(peer.exitCode)
                                 .arg(QString::fromLocal8Bit(peer.rxLog));
        QVERIFY2(outcome == TransferOutcome::Success, qPrintable(seen));
        QVERIFY2(peer.error.isEmpty() && peer.exitCode == 0, qPrintable(seen));
        // Nothing but the reset request reached the line before rx took it.
        QVERIFY2(!peer.beforeRx.isEmpty() && peer.beforeRx == QByteArray(peer.beforeRx.size(), reset), qPrintable(seen));
        // Each block reached the other side in one piece, as from any other
        // sender, and EOT after it: a piece more wakes the receiver once more.
        QCOMPARE(peer.copiedReads, load.image->blockCount() + 1);
        QCOMPARE(peer.copiedBytes, qint64(load.image->blockCount()) * 132 + 1);

        // XMODEM carries no length, and rx in binary mode strips nothing: it
        // writes every block it acknowledged, so its file is the whole image,
        // the file and then 1 to 128 zero bytes up to the next multiple of 128.
        QFile received(directory.filePath(QStringLiteral("received.bin")));
        QVERIFY(received.open(QIODevice::ReadOnly));
        const QByteArray written = received.readAll();
        QCOMPARE(written.size(), qsizetype(fileSize / 128 + 1) * 128);
        QCOMPARE(written.left(fileSize), file);
        QCOMPARE(written.mid(fileSize), QByteArray(128 - fileSize % 128, '\0'));
    }
};

QTEST_GUILESS_MAIN(XmodemPeerTest)
#include "tst_xmodempeer.moc"
