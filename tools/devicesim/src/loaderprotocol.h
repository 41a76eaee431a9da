#pragma once

#include "faults.h"
#include "precisetimer.h"
#include "protocol.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <set>

namespace devicesim {

// The loader: takes the line on a reset byte, which it echoes at once, opens
// the transfer with a NAK after a short pause, then takes numbered 132-byte
// blocks, answering each ACK or NAK, until EOT (all accepted data stored in
// the output file, ACK) or CAN (nothing stored). Either gives the line back.
//
// Where a block start is expected, anything but SOH, EOT, CAN and, before the
// first block, a reset byte (echoed again) is dropped; the identity request
// is just another byte here.
class LoaderProtocol : public Protocol {
    Q_OBJECT
public:
    static constexpr quint8 kResetConfiguration = 0x7C; // '|'
    static constexpr quint8 kResetFirmware = 0x7B;      // '{'
    static constexpr char kStray = 'C';

    // `outputPath` receives the image of every completed transfer; empty:
    // nothing is stored. With `faults.wireBaud` a block is answered no
    // sooner than its 132 bytes could have crossed that line. `silent` and
    // `flood` leave the loader as deaf as `loaderNoEcho`.
    LoaderProtocol(QString outputPath, int nakDelayMs, Faults faults, QObject *parent = nullptr);

    void receive(const QByteArray &bytes) override;
    bool takesLineOn(quint8 byte) const override;

    bool hasLine() const { return m_state != State::Idle; }
    // True while the opening NAK or a block's answer is still to come.
    bool answerPending() const { return m_nakTimer.isActive() || m_lineTimer.isActive(); }
    int blocksAccepted() const { return m_accepted; }

Q_SIGNALS:
    // A transfer opened by `reset` ended in EOT with `image`, all accepted
    // data in order; emitted before the EOT's ACK goes out.
    void transferCompleted(quint8 reset, const QByteArray &image);

private:
    enum class State {
        Idle,          // another protocol has the line
        AwaitingBlock, // a block start (or EOT, CAN) is expected
        InBlock,       // m_block is being filled
        Mute,          // --silent-after-block: reads, answers nothing, keeps the line
        Gone,          // unplugged
    };

    void hear(const QByteArray &bytes);
    void open(quint8 reset);
    void echo(quint8 reset, const QString &line);
    void sendOpeningNak();
    void startBlock();
    // False when the block has to wait for its line time first.
    bool blockComplete(const QByteArray &rest);
    void answerDeferredBlock();
    void answerBlock();
    void answer(char reply, const QString &line);
    void complete();
    void abandon();
    void release(const QByteArray &unheard);
    void unplug();
    void noteDropped(QByteArray &dropped);

    QString m_outputPath;
    int m_nakDelayMs;
    Faults m_faults;
    std::set<int> m_nakBlocks; // still to be refused once
    bool m_deaf;
    qint64 m_blockLineNs = 0; // 0: no pacing

    State m_state = State::Idle;
    quint8 m_reset = 0; // the reset byte last echoed
    int m_resets = 0;
    QByteArray m_block;
    QByteArray m_image;
    int m_accepted = 0;
    bool m_unplugAtNextByte = false;
    // The line time of the block being received ends here; with nothing
    // being received, that of the block before it.
    qint64 m_lineEndNs = 0;
    // Bytes that came while a complete block waited for its line time.
    QByteArray m_backlog;
    QTimer m_nakTimer;
    PreciseTimer m_lineTimer;
};

} // namespace devicesim
