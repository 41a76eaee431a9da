/*
 * Runs the loader's side of a block transfer as a state machine over incoming bytes. hear() walks
 * them, gathers a block in m_block and passes it to blockComplete(), which has it answered at once
 * or, when its line time is not over, by m_lineTimer. While that timer runs, receive() puts new
 * bytes in m_backlog, so they are heard after the answer and in order. Accepted data grows in
 * m_image until EOT or CAN, both of which end in release(), where the state is reset and the bytes
 * not yet heard are handed on.
 */
#include "loaderprotocol.h"

#include "loaderblock.h"
#include "wiretime.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <utility>

namespace devicesim {

namespace {

using namespace loaderblock;

bool isReset(quint8 byte)
{
    return byte == LoaderProtocol::kResetConfiguration || byte == LoaderProtocol::kResetFirmware;
}

QString resetName(quint8 reset)
{
    // For 0x7C this gives 7C '|'.
    return QStringLiteral("%1 '%2'").arg(reset, 2, 16, QLatin1Char('0')).arg(QLatin1Char(char(reset))).toUpper();
}

// Writes `image` under a temporary name and renames it over `path`, so a
// reader sees the old file or the whole new one. No fsync: the tool waits
// for the ACK behind this, and the image need only outlive the process.
std::optional<QString> storeWhole(const QString &path, const QByteArray &image)
{
    // The temporary file sits beside the target because a rename cannot cross file systems. The
    // process id keeps two running simulators from writing to the same one.
    const QString temporary = QStringLiteral("%1.tmp%2").arg(path).arg(qint64(::getpid()));
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(image) != image.size() || !file.flush()) {
        // Read before remove(), which may replace the error.
        const QString error = file.errorString();
        file.remove();
        return error;
    }
    file.close();
    // std::rename replaces an existing file, whereas QFile::rename refuses to.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temporary);
        return error;
    }
    return std::nullopt;
}

} // namespace

// m_deaf is computed from m_faults, since the parameter has been moved from by then; m_faults must
// therefore stay declared before m_deaf.
LoaderProtocol::LoaderProtocol(QString outputPath, int nakDelayMs, Faults faults, QObject *parent)
    : Protocol(parent)
    , m_outputPath(std::move(outputPath))
    , m_nakDelayMs(nakDelayMs)
    , m_faults(std::move(faults))
    , m_deaf(m_faults.loaderNoEcho || m_faults.silent || m_faults.flood)
{
    if (m_faults.wireBaud > 0)
        m_blockLineNs = kBlockSize * wiretime::byteNs(m_faults.wireBaud);
    m_nakTimer.setSingleShot(true);
    m_nakTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_nakTimer, &QTimer::timeout, this, &LoaderProtocol::sendOpeningNak);
    connect(&m_lineTimer, &PreciseTimer::timeout, this, &LoaderProtocol::answerDeferredBlock);
}

bool LoaderProtocol::takesLineOn(quint8 byte) const
{
    return !m_deaf && isReset(byte);
}

void LoaderProtocol::receive(const QByteArray &bytes)
{
    if (m_state == State::Gone)
        return;
    // A block waits for its line time; what came after it waits behind it.
    if (m_lineTimer.isActive()) {
        m_backlog.append(bytes);
        return;
    }
    hear(bytes);
}

void LoaderProtocol::hear(const QByteArray &bytes)
{
    QByteArray dropped;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Tested ahead of the state, so whatever follows the chosen block unplugs, even a byte
        // from the same read or an EOT.
        if (m_unplugAtNextByte) {
            noteDropped(dropped);
            unplug();
            return;
        }
        const char byte = bytes[i];
        switch (m_state) {
        case State::Gone:
            return;
        case State::Idle:
            if (takesLineOn(quint8(byte)))
                open(quint8(byte));
            else
                dropped.append(byte);
            break;
        case State::Mute:
            noteDropped(dropped);
            Q_EMIT noted(QStringLiteral("rx %1 byte(s) unanswered (silent-after-block %2)")
                             .arg(bytes.size() - i)
                             .arg(m_faults.silentAfterBlock));
            return;
        case State::AwaitingBlock:
            if (byte == kSoh) {
                noteDropped(dropped);
                startBlock();
            } else if (byte == kEot || byte == kCan) {
                noteDropped(dropped);
                if (byte == kEot)
                    complete();
                else
                    abandon();
                // The state is Idle after this, so the loop must not go on: what follows EOT or
                // CAN is left to whoever takes the line next.
                release(bytes.mid(i + 1));
                return;
            } else if (m_accepted == 0 && isReset(quint8(byte))) {
                // The tool may have sent more than one before it saw the first echo.
                noteDropped(dropped);
                // The opening NAK's timer is left running, so repeated resets do not put the NAK
                // off.
                ++m_resets;
                echo(quint8(byte), QStringLiteral("rx reset %1 #%2: echo again").arg(resetName(quint8(byte))).arg(m_resets));
            } else {
                dropped.append(byte);
            }
            break;
        case State::InBlock: {
            // Takes as much of the block as is there; the loop's own ++i accounts for the last
            // byte. With 200 bytes and SOH at 0, i is 1 and 131 bytes are taken, i ends at 131,
            // and the remaining 68 bytes are passed on as the rest.
            const qsizetype taken = qMin<qsizetype>(kBlockSize - m_block.size(), bytes.size() - i);
            m_block.append(bytes.constData() + i, taken);
            i += taken - 1;
            // After false the rest is already in m_backlog; going on here would hear it twice.
            if (m_block.size() == kBlockSize && !blockComplete(bytes.mid(i + 1)))
                return;
            break;
        }
        }
    }
    noteDropped(dropped);
}

void LoaderProtocol::open(quint8 reset)
{
    m_state = State::AwaitingBlock;
    m_image.clear();
    m_block.clear();
    m_accepted = 0;
    m_resets = 1;
    m_unplugAtNextByte = false;
    m_lineEndNs = 0;
    // Refilled for each transfer, because answerBlock() removes an entry once it has refused that
    // block.
    m_nakBlocks = std::set<int>(m_faults.nakBlocks.begin(), m_faults.nakBlocks.end());
    const QString line = QStringLiteral("rx reset %1 #1: loader has the line; echo, ").arg(resetName(reset));
    if (m_faults.loaderNoNak) {
        echo(reset, line + QStringLiteral("no NAK (loader-no-nak)"));
        return;
    }
    echo(reset, line + QStringLiteral("NAK in %1 ms").arg(m_nakDelayMs));
    m_nakTimer.start(m_nakDelayMs);
}

void LoaderProtocol::echo(quint8 reset, const QString &line)
{
    // Remembered for the stray second echo and for transferCompleted(), which reports which reset
    // opened the transfer.
    m_reset = reset;
    Q_EMIT noted(line);
    Q_EMIT sendRequested(QByteArray(1, char(reset)), SendMode::Reliable);
}

void LoaderProtocol::sendOpeningNak()
{
    if (m_faults.strayBytes) {
        Q_EMIT noted(QStringLiteral("tx stray C, echo %1 again, NAK: transfer open").arg(resetName(m_reset)));
        Q_EMIT sendRequested(QByteArray(1, kStray) + char(m_reset) + kNak, SendMode::Reliable);
        return;
    }
    Q_EMIT noted(QStringLiteral("tx NAK: transfer open"));
    Q_EMIT sendRequested(QByteArray(1, kNak), SendMode::Reliable);
}

void LoaderProtocol::startBlock()
{
    m_state = State::InBlock;
    m_block.reserve(kBlockSize);
    m_block.append(kSoh);
    if (m_nakTimer.isActive()) {
        // The transfer is under way; a NAK now would read as a refused block.
        m_nakTimer.stop();
        Q_EMIT noted(QStringLiteral("rx SOH before the opening NAK: NAK dropped"));
    }
    // Blocks sent back to back line up: one that starts before the previous block's line time is
    // over gets its own time added after it. On a free line the time counts from now.
    if (m_blockLineNs > 0)
        m_lineEndNs = qMax(monotonicNs(), m_lineEndNs) + m_blockLineNs;
}

bool LoaderProtocol::blockComplete(const QByteArray &rest)
{
    if (m_blockLineNs > 0 && monotonicNs() < m_lineEndNs) {
        // hear() never runs while the timer is active, so the backlog is empty.
        m_backlog = rest;
        m_lineTimer.startAt(m_lineEndNs);
        return false;
    }
    answerBlock();
    return true;
}

void LoaderProtocol::answerDeferredBlock()
{
    // The answer goes first, as it decides the state in which the backlog is heard.
    answerBlock();
    // The backlog is emptied before hear() runs, since the bytes may complete another block whose
    // rest is then stored there.
    hear(std::exchange(m_backlog, {}));
}

void LoaderProtocol::answerBlock()
{
    // m_block has to be empty before the next SOH, because hear() measures a block's progress by
    // its size.
    const QByteArray block = std::exchange(m_block, {});
    m_state = State::AwaitingBlock;
    const quint8 number = loaderblock::number(block);
    const int count = m_accepted + 1;
    // The number on the wire is one byte and wraps while the count goes on: block 255 is followed
    // by number 0 for count 256, then 1 for 257.
    const auto expected = quint8(count & 0xFF);
    // %2 stays open on purpose: a repeated block is logged with the count it had when accepted,
    // the others with the next one.
    const QString head = QStringLiteral("rx block %1 (count %2): ").arg(number);

    switch (damage(block)) {
    case Damage::Complement:
        answer(kNak, head.arg(count) + QStringLiteral("NAK, bad complement"));
        return;
    case Damage::Checksum:
        answer(kNak, head.arg(count) + QStringLiteral("NAK, bad checksum"));
        return;
    case Damage::None:
        break;
    }
    // Comes after the damage check, so a damaged block is still logged with its real defect.
    if (m_faults.nakStorm) {
        answer(kNak, head.arg(count) + QStringLiteral("NAK (nak-storm)"));
        return;
    }
    if (number == expected) {
        // erase() succeeds once per listed count, so with 3 in the set block 3 is refused the
        // first time and accepted when it is sent again.
        if (m_nakBlocks.erase(count) > 0) {
            answer(kNak, head.arg(count) + QStringLiteral("NAK (nak-blocks)"));
            return;
        }
        m_image.append(loaderblock::data(block));
        m_accepted = count;
        if (count == m_faults.silentAfterBlock) {
            answer(kAck, head.arg(count) + QStringLiteral("ACK; silent from here (silent-after-block %1)").arg(count));
            // Set after the ACK has been asked for; it overrides the AwaitingBlock set above, and
            // from then on hear() only logs.
            m_state = State::Mute;
        } else if (count == m_faults.unplugAfterBlock) {
            answer(kAck, head.arg(count) + QStringLiteral("ACK; the next byte unplugs (unplug-after-block %1)").arg(count));
            m_unplugAtNextByte = true;
        } else {
            answer(kAck, head.arg(count) + QStringLiteral("ACK"));
        }
        return;
    }
    // The tool missed the ACK of the last block and sends it again.
    if (m_accepted > 0 && number == quint8(m_accepted & 0xFF)) {
        // Neither m_image nor m_accepted changes, so the data is not stored twice. After five
        // accepted blocks, another 5 gets an ACK while a 7 gets a NAK.
        answer(kAck, head.arg(m_accepted) + QStringLiteral("ACK, repeat not stored"));
        return;
    }
    answer(kNak, head.arg(count) + QStringLiteral("NAK, expected block %1").arg(expected));
}

void LoaderProtocol::answer(char reply, const QString &line)
{
    Q_EMIT noted(line);
    const QByteArray bytes = m_faults.strayBytes ? QByteArray(1, kStray) + reply : QByteArray(1, reply);
    Q_EMIT sendRequested(bytes, SendMode::Reliable);
}

// Must run before release(), which clears the image that is stored and reported here.
void LoaderProtocol::complete()
{
    Q_EMIT noted(QStringLiteral("rx EOT after %1 block(s): ACK, line released").arg(m_accepted));
    // Stored before the ACK leaves: a tool that sees the ACK finds the file.
    if (m_outputPath.isEmpty()) {
        Q_EMIT noted(QStringLiteral("%1 byte(s) not stored: no --loader-out").arg(m_image.size()));
    } else {
        const std::optional<QString> error = storeWhole(m_outputPath, m_image);
        Q_EMIT noted(error ? QStringLiteral("cannot store %1: %2").arg(m_outputPath, *error)
                           : QStringLiteral("stored %1 byte(s) in %2").arg(m_image.size()).arg(m_outputPath));
    }
    Q_EMIT transferCompleted(m_reset, m_image);
    Q_EMIT sendRequested(QByteArray(1, kAck), SendMode::Reliable);
}

// m_image is left for release() to drop. Removing the file also covers a transfer cancelled before
// its first block.
void LoaderProtocol::abandon()
{
    Q_EMIT noted(QStringLiteral("rx CAN after %1 block(s): abandoned, line released").arg(m_accepted));
    // An image of an earlier transfer would pass for this one's.
    if (!m_outputPath.isEmpty() && QFile::exists(m_outputPath)) {
        QFile old(m_outputPath);
        Q_EMIT noted(old.remove() ? QStringLiteral("removed old %1").arg(m_outputPath)
                                  : QStringLiteral("cannot remove old %1: %2").arg(m_outputPath, old.errorString()));
    }
}

// The fields are reset before the signal goes out, so a receiver that passes the unheard bytes
// straight back finds an idle loader. m_accepted is kept, so blocksAccepted() still tells the last
// transfer's count until the next reset.
void LoaderProtocol::release(const QByteArray &unheard)
{
    m_state = State::Idle;
    m_nakTimer.stop();
    m_lineTimer.stop();
    m_backlog.clear();
    m_block.clear();
    m_image.clear();
    m_unplugAtNextByte = false;
    Q_EMIT lineReleased(unheard);
}

void LoaderProtocol::unplug()
{
    // No path leads out of Gone: receive() returns at once, and hasLine() stays true.
    m_state = State::Gone;
    m_nakTimer.stop();
    m_lineTimer.stop();
    m_backlog.clear();
    Q_EMIT noted(QStringLiteral("rx after block %1: unplugging (unplug-after-block %1)").arg(m_accepted));
    Q_EMIT vanishRequested();
}

// Called ahead of other log lines in hear(), so dropped bytes appear where they arrived; clearing
// the buffer keeps them from being logged again.
void LoaderProtocol::noteDropped(QByteArray &dropped)
{
    if (dropped.isEmpty())
        return;
    Q_EMIT noted(QStringLiteral("rx %1 byte(s) dropped, no block start: %2").arg(dropped.size()).arg(hexDump(dropped)));
    dropped.clear();
}

} // namespace devicesim
