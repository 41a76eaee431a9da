// Drives the tunnel mode without any port: the protocol alone and inside the
// device, with a port stand-in that writes everything at once or holds it
// until told, every write asked for recorded as it comes.

#include "device.h"
#include "identityprotocol.h"
#include "recordfile.h"
#include "stamplog.h"
#include "tunnelprotocol.h"

#include "standinport.h"
#include "tunnelstream.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using devicesim::Device;
using devicesim::Faults;
using devicesim::IdentityProtocol;
using devicesim::Protocol;
using devicesim::RecordFile;
using devicesim::SendMode;
using devicesim::StampLog;
using devicesim::TunnelMix;
using devicesim::TunnelProtocol;
using devicesim::TunnelSettings;

namespace {

constexpr int kFrame = tunnelstream::kFrameSize;
constexpr char kRequest = char(0xC8);
constexpr int kIdentityFrameSize = 1028;
// The stand-in port reads its clock a moment after the protocol read its own.
constexpr qint64 kClockSlackNs = 200'000;

using tunnelstream::dataFrame;

QByteArray identityFrame()
{
    QByteArray frame(kIdentityFrameSize, '\x11');
    return frame;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

class TunnelProtocolTest : public QObject {
    Q_OBJECT

private:
    QString path(const char *name) const { return m_dir->filePath(QString::fromLatin1(name)); }

    std::unique_ptr<QTemporaryDir> m_dir;

private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { m_dir.reset(); }

    void framesFollowTheMix_data()
    {
        QTest::addColumn<int>("cksEvery");
        QTest::addColumn<int>("txErrEvery");
        QTest::addColumn<int>("garbageEvery");
        QTest::newRow("data only") << 0 << 0 << 0;
        QTest::newRow("checksum reports") << 3 << 0 << 0;
        QTest::newRow("transmit reports") << 0 << 4 << 0;
        QTest::newRow("garbage") << 0 << 0 << 5;
        // 12: transmit before checksum; 15 and 20: garbage before the others.
        QTest::newRow("all three") << 3 << 4 << 5;
        QTest::newRow("every frame garbage") << 0 << 0 << 1;
    }

    // Frames counted from 1 over the stream; data frames numbered from 0 among themselves.
    void framesFollowTheMix()
    {
        QFETCH(int, cksEvery);
        QFETCH(int, txErrEvery);
        QFETCH(int, garbageEvery);
        constexpr int kFrames = 150; // more than one batch
        TunnelSettings settings;
        settings.frames = kFrames;
        settings.mix = TunnelMix{cksEvery, txErrEvery, 9, garbageEvery};
        TunnelProtocol tunnel(settings, nullptr, nullptr);
        StandInPort port(tunnel);
        tunnel.lineGained();
        tunnel.clientOpened();
        QVERIFY(port.writes.empty()); // from the event loop, never from inside the call
        QTRY_COMPARE_WITH_TIMEOUT(tunnel.framesWritten(), kFrames, 2000);
        QTest::qWait(30);

        const QByteArray expected = tunnelstream::stream(kFrames, {cksEvery, txErrEvery, 9, garbageEvery});
        QCOMPARE(port.joined(), expected);
        // Many frames to a write, so a fast line costs few system calls.
        QCOMPARE(port.writes.size(), size_t(3));
        QCOMPARE(port.writes[0].size(), 64 * kFrame);
        QVERIFY(port.logged(QStringLiteral("tunnel: %1 frames sent").arg(kFrames)));
        QVERIFY(!tunnel.sending());
    }

    void framesWaitForTheLineAndAnOpen_data()
    {
        QTest::addColumn<bool>("openFirst");
        QTest::newRow("line, then open") << false;
        QTest::newRow("open, then line") << true;
    }

    void framesWaitForTheLineAndAnOpen()
    {
        QFETCH(bool, openFirst);
        TunnelSettings settings;
        settings.frames = 3;
        TunnelProtocol tunnel(settings, nullptr, nullptr);
        StandInPort port(tunnel);
        if (openFirst)
            tunnel.clientOpened();
        else
            tunnel.lineGained();
        QTest::qWait(50);
        QVERIFY(port.writes.empty());
        if (openFirst)
            tunnel.lineGained();
        else
            tunnel.clientOpened();
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), dataFrame(0) + dataFrame(1) + dataFrame(2), 2000);
        // A second open starts nothing new.
        tunnel.clientOpened();
        QTest::qWait(50);
        QCOMPARE(port.writes.size(), size_t(1));
    }

    // A port that does not take the frames gets no more until it has; each
    // frame's stamp is when its write was done.
    void aFullPortHoldsBackTheFrames()
    {
        TunnelSettings settings;
        settings.frames = 100;
        settings.mix.checksumErrorEvery = 10; // 10 reports, no stamps for them
        StampLog stamps;
        QString error;
        QVERIFY2(stamps.open(path("stamps.txt"), &error), qPrintable(error));
        TunnelProtocol tunnel(settings, nullptr, &stamps);
        StandInPort port(tunnel);
        port.free = false;
        tunnel.lineGained();
        tunnel.clientOpened();
        QTRY_COMPARE_WITH_TIMEOUT(port.writes.size(), size_t(1), 2000);
        QTest::qWait(50);
        QCOMPARE(port.writes.size(), size_t(1));
        QCOMPARE(port.writes[0].size(), 64 * kFrame);
        QCOMPARE(tunnel.framesWritten(), 0);

        const qint64 beforeFirst = StandInPort::nowNs();
        tunnel.lineDrained();
        const qint64 afterFirst = StandInPort::nowNs();
        QTRY_COMPARE_WITH_TIMEOUT(port.writes.size(), size_t(2), 2000);
        QCOMPARE(port.writes[1].size(), 36 * kFrame);
        QCOMPARE(tunnel.framesWritten(), 64);
        QCOMPARE(readFile(path("stamps.txt")), QByteArray()); // held in memory until the end
        const qint64 beforeSecond = StandInPort::nowNs();
        tunnel.lineDrained();
        QCOMPARE(tunnel.framesWritten(), 100);

        const QList<QByteArray> lines = readFile(path("stamps.txt")).split('\n');
        QCOMPARE(lines.size(), 90 + 1);
        QCOMPARE(lines.last(), QByteArray());
        for (int i = 0; i < 90; ++i) {
            const QList<QByteArray> fields = lines[i].split(' ');
            QCOMPARE(fields.size(), 2);
            QCOMPARE(fields[0].toInt(), i);
            const qint64 ns = fields[1].toLongLong();
            // Frames 1..64 hold data frames 0..57.
            if (i < 58)
                QVERIFY(ns >= beforeFirst && ns <= afterFirst);
            else
                QVERIFY(ns >= beforeSecond);
        }
        tunnel.lineDrained();
        QTest::qWait(30);
        QCOMPARE(port.writes.size(), size_t(2));
    }

    void paceSpacesTheFrames_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("wireBaud");
        QTest::addColumn<qint64>("frameNs");
        QTest::newRow("100 frames a second") << 100.0 << 0 << qint64(10'000'000);
        // 17 bytes of 10 bits at 17000 baud: 10 ms.
        QTest::newRow("line at 17000 baud") << 0.0 << 17000 << qint64(10'000'000);
        QTest::newRow("the slower of both") << 50.0 << 17000 << qint64(20'000'000);
        QTest::newRow("the slower of both, the line") << 200.0 << 17000 << qint64(10'000'000);
    }

    void paceSpacesTheFrames()
    {
        QFETCH(double, rate);
        QFETCH(int, wireBaud);
        QFETCH(qint64, frameNs);
        constexpr int kFrames = 6;
        TunnelSettings settings;
        settings.frames = kFrames;
        settings.rate = rate;
        settings.wireBaud = wireBaud;
        TunnelProtocol tunnel(settings, nullptr, nullptr);
        StandInPort port(tunnel);
        tunnel.lineGained();
        tunnel.clientOpened();
        QTRY_COMPARE_WITH_TIMEOUT(tunnel.framesWritten(), kFrames, 3000);
        QCOMPARE(port.joined().size(), kFrames * kFrame);
        // Never early: frame n no sooner than n frame times after the first.
        qsizetype frames = 0;
        for (size_t i = 0; i < port.writes.size(); ++i) {
            frames += port.writes[i].size() / kFrame;
            QVERIFY2(port.sentAtNs[i] - port.sentAtNs[0] >= (frames - 1) * frameNs - kClockSlackNs, qPrintable(QString::number(i)));
            QCOMPARE(port.modes[i], SendMode::PacedBySender);
        }
    }

    void recordsEveryByteHeardAndAnswersNone()
    {
        RecordFile record;
        QString error;
        QVERIFY2(record.open(path("record.bin"), QStringLiteral("tunnel-record"), &error), qPrintable(error));
        TunnelProtocol tunnel(TunnelSettings{}, &record, nullptr);
        StandInPort port(tunnel);
        tunnel.lineGained();
        QByteArray all;
        for (const QByteArray &chunk : {QByteArray("\x7D", 1), QByteArray("\xC8\x7C\x7B\x00\xFF", 5), QByteArray("CANpayload")}) {
            tunnel.receive(chunk);
            all += chunk;
            // On disk before the next chunk is heard.
            QCOMPARE(readFile(path("record.bin")), all);
        }
        QTest::qWait(30);
        QVERIFY(port.writes.empty());
    }

    // The identity exchange has the line until its frame is out, the tunnel after the gap.
    void afterIdentityTheTunnelClaimsTheLine_data()
    {
        QTest::addColumn<bool>("openInTheGap");
        QTest::newRow("opened after the claim") << false;
        QTest::newRow("opened within the gap") << true;
    }

    void afterIdentityTheTunnelClaimsTheLine()
    {
        QFETCH(bool, openInTheGap);
        RecordFile record;
        QString error;
        QVERIFY2(record.open(path("record.bin"), QStringLiteral("tunnel-record"), &error), qPrintable(error));
        TunnelSettings settings;
        settings.frames = 2;
        settings.afterIdentity = true;
        Device device(false, 0);
        auto identity = std::make_unique<IdentityProtocol>(identityFrame(), 0, Faults{});
        auto tunnel = std::make_unique<TunnelProtocol>(settings, &record, nullptr);
        QObject::connect(identity.get(), &IdentityProtocol::frameSent, tunnel.get(), &TunnelProtocol::identityFrameSent);
        const Protocol *identityHolder = identity.get();
        const Protocol *tunnelHolder = tunnel.get();
        qint64 claimedAtNs = 0;
        QObject::connect(tunnel.get(), &Protocol::lineClaimed, tunnel.get(), [&claimedAtNs] { claimedAtNs = StandInPort::nowNs(); });
        device.addProtocol(std::move(identity));
        device.addProtocol(std::move(tunnel));
        StandInPort port(device);
        device.start();
        // The client that asks for the identity does not count.
        device.clientOpened();

        device.receive(QByteArray(1, kRequest));
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), kRequest + identityFrame(), 2000);
        QCOMPARE(device.lineHolder(), identityHolder);
        if (openInTheGap)
            device.clientOpened();
        QTRY_COMPARE_WITH_TIMEOUT(device.lineHolder(), tunnelHolder, 2000);
        QVERIFY(claimedAtNs - port.sentAtNs[1] >= 100'000'000 - kClockSlackNs);
        QCOMPARE(readFile(path("record.bin")), QByteArray());
        if (!openInTheGap) {
            QTest::qWait(50);
            QCOMPARE(port.writes.size(), size_t(2));
            device.clientOpened();
        }
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), kRequest + identityFrame() + dataFrame(0) + dataFrame(1), 2000);

        // A request is just bytes for the tunnel now: recorded, not answered.
        device.receive(QByteArray(1, kRequest) + "|");
        QTest::qWait(30);
        QCOMPARE(port.writes.size(), size_t(3));
        QCOMPARE(readFile(path("record.bin")), QByteArray(1, kRequest) + "|");
    }

    // The device's line pacer neither splits nor delays frames the tunnel already paced.
    void devicePassesPacedFramesWhole()
    {
        constexpr int kBaud = 34000; // 5 ms a frame
        TunnelSettings settings;
        settings.frames = 5;
        settings.wireBaud = kBaud;
        Device device(false, kBaud);
        device.addProtocol(std::make_unique<TunnelProtocol>(settings, nullptr, nullptr));
        StandInPort port(device);
        device.start();
        device.clientOpened();
        QByteArray expected;
        for (quint32 sequence = 0; sequence < 5; ++sequence)
            expected += dataFrame(sequence);
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), expected, 3000);
        // The pacer would have sent a lone first byte, the rest byte time by byte time.
        for (const QByteArray &write : port.writes)
            QCOMPARE(write.size() % kFrame, 0);
    }

    // On demand, inside the device: the tunnel has the line only while the
    // port is held at its speed, and starts each hold from frame 1.
    void onDemandTunnelRunsWhileHeld()
    {
        Device device(false, 0);
        auto identity = std::make_unique<IdentityProtocol>(identityFrame(), 0, Faults{});
        TunnelSettings settings;
        settings.onDemand = true;
        settings.frames = 2;
        auto tunnel = std::make_unique<TunnelProtocol>(settings, nullptr, nullptr);
        TunnelProtocol *onDemand = tunnel.get();
        const Protocol *identityHolder = identity.get();
        device.addProtocol(std::move(identity));
        device.addProtocol(std::move(tunnel));
        StandInPort port(device);
        device.start();
        device.clientOpened();
        QTest::qWait(50);
        QVERIFY(port.writes.empty());

        onDemand->setHeld(true);
        QCOMPARE(device.lineHolder(), onDemand);
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), dataFrame(0) + dataFrame(1), 2000);
        // The tunnel hears the identity request and answers nothing.
        device.receive(QByteArray(1, kRequest));
        QTest::qWait(50);
        QCOMPARE(port.joined(), dataFrame(0) + dataFrame(1));

        onDemand->setHeld(false);
        QCOMPARE(device.lineHolder(), identityHolder);
        device.receive(QByteArray(1, kRequest));
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), dataFrame(0) + dataFrame(1) + kRequest + identityFrame(), 2000);

        const QByteArray before = port.joined();
        onDemand->setHeld(true);
        QTRY_COMPARE_WITH_TIMEOUT(port.joined(), before + dataFrame(2) + dataFrame(3), 2000);
    }
};

QTEST_GUILESS_MAIN(TunnelProtocolTest)
#include "tst_devicesim_tunnelprotocol.moc"
