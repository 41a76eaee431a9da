/*
 * Sends a file to the device's loader over a serial line as numbered, checksummed blocks.
 * LoadTransferImage reads and pads the file; run then goes through the reset echo, the opening
 * NAK, the blocks and EOT, each stage starting only when the one before has succeeded. The profile
 * decides the reset byte, the patience per answer and where messages appear. A BlockTransfer keeps
 * references to its line, profile and report targets, so all of them must outlive it.
 */
#include "device/blocktransfer.h"

#include "core/reports.h"
#include "device/countedpolls.h"
#include "device/devicelog.h"
#include "platform/localfile.h"
#include "platform/serialline.h"

#include <cmath>
#include <utility>

namespace {

constexpr quint8 kSoh = 0x01;
constexpr quint8 kEot = 0x04;
constexpr quint8 kAck = 0x06;
constexpr quint8 kNak = 0x15;
constexpr quint8 kCan = 0x18;

// Shared by the reports that write these lines and by isBlockLine, which recognises them, so the
// two cannot drift apart.
const QString kBlockNumberLine = QStringLiteral("sende Blocknummer: ");
const QString kAckLine = QStringLiteral("ACK");

} // namespace

std::optional<TransferImage> TransferImage::fromFileBytes(const QByteArray &fileBytes)
{
    // A length that is already a multiple of 128 still gains a whole block: 200 bytes become 256,
    // 256 become 384, and an empty file becomes 128. An image therefore has at least one block,
    // which percentage relies on for its divisor.
    const qsizetype length = fileBytes.size() + kBlockSize - fileBytes.size() % kBlockSize;
    // Tested before the padded copy is made. A file of 4,194,176 bytes would need 32,768 blocks
    // and is refused; one byte less still fits.
    if (length / kBlockSize > kMaxBlocks)
        return std::nullopt;
    QByteArray bytes = fileBytes;
    bytes.append(QByteArray(length - fileBytes.size(), '\0'));
    return TransferImage(std::move(bytes));
}

TransferImageLoad LoadTransferImage(const QString &path)
{
    TransferImageLoad load;
    const localfile::ReadResult read = localfile::readWholeFile(path, TransferImage::kMaxFileBytes);
    if (!read.bytes) {
        // Only these two failures get a sentence built here around the path; for the others the
        // reader's own text is passed on unchanged.
        const bool unreadable = read.failure == localfile::ReadFailure::Missing || read.failure == localfile::ReadFailure::Unreadable;
        load.error = unreadable ? QStringLiteral("Datei %1 nicht lesbar: %2").arg(path, read.errorText) : read.errorText;
        return load;
    }
    load.image = TransferImage::fromFileBytes(*read.bytes);
    if (!load.image)
        load.error = localfile::tooLargeText(path, TransferImage::kMaxFileBytes);
    return load;
}

namespace transferprofile {

const TransferProfile &configuration()
{
    // Built on the first call and kept until the program ends, so the reference a BlockTransfer
    // holds stays valid.
    static const TransferProfile kProfile{
        0x7C, 1000000, true, true, false,
        QStringLiteral("auf Controllerreset warten..."),
        QStringLiteral("sende 'End of transmitted'"),
        QStringLiteral("Erfolgreich übertragen!"),
    };
    return kProfile;
}

const TransferProfile &firmware()
{
    static const TransferProfile kProfile{
        0x7B, 100000, false, false, true,
        QString(),
        QStringLiteral("sende 'EOT' !"),
        QStringLiteral("Erfolgreich geflasht!"),
    };
    return kProfile;
}

} // namespace transferprofile

BlockTransfer::BlockTransfer(SerialLine &line, const TransferProfile &profile, TransferReports reports)
    : m_line(line)
    , m_profile(profile)
    , m_reports(reports)
{
}

// Needs n above zero and k from 0 to n, so that the result fits the 8 bits. 1 of 8 is 12.5 and
// gives 12; 3 of 8 is 37.5 and gives 38.
int BlockTransfer::percentage(int k, int n)
{
    // The default rounding mode rounds halves to the even number.
    return static_cast<quint8>(std::nearbyint(double(k) * 100.0 / double(n)));
}

bool BlockTransfer::isBlockLine(const QString &line)
{
    return line == kAckLine || line.startsWith(kBlockNumberLine);
}

QByteArray BlockTransfer::blockFrame(const TransferImage &image, int k)
{
    // Block 255 is followed by number 0, then 1. The complement is taken from the wrapped number,
    // so the two always add up to 255.
    const quint8 number = static_cast<quint8>(k % 256);
    QByteArray frame;
    frame.reserve(3 + TransferImage::kBlockSize + 1);
    frame.append(char(kSoh)).append(char(number)).append(char(255 - number));
    frame.append(image.block(k));
    quint8 sum = 0;
    // The sum runs over the header too, but SOH, number and complement add up to 256, which the 8
    // bits drop: the checksum equals the sum of the data bytes alone.
    for (const char byte : frame)
        sum = static_cast<quint8>(sum + static_cast<quint8>(byte));
    frame.append(char(sum));
    return frame;
}

void BlockTransfer::report(const QString &text)
{
    if (m_profile.messagesInStatus)
        m_reports.status.setStatus(text);
    m_reports.log.Add_Item(text);
}

void BlockTransfer::writeBlock(const TransferImage &image, int k)
{
    // Five writes, as the loader has always received them: SOH, number,
    // complement, data, checksum. The first four go to the driver with the
    // checksum, so the block leaves in one piece, as it does from any other
    // sender.
    const QByteArray frame = blockFrame(image, k);
    m_line.writeAhead(frame.left(1));
    m_line.writeAhead(frame.mid(1, 1));
    m_line.writeAhead(frame.mid(2, 1));
    m_line.writeAhead(frame.mid(3, TransferImage::kBlockSize));
    CountedPolls(m_line).write(frame.right(1));
}

void BlockTransfer::reportBlock(int k, int n)
{
    // With messages in the status bar, the percentage would be overwritten at once by the block
    // number line that report puts there.
    if (!m_profile.messagesInStatus)
        m_reports.status.setStatus(QStringLiteral("%1 % übertragen!").arg(percentage(k, n)));
    report(kBlockNumberLine + QString::number(k));
}

void BlockTransfer::reportAck(int k, int n)
{
    report(kAckLine);
    m_reports.progress.showProgress(k, n);
}

TransferOutcome BlockTransfer::abandon()
{
    CountedPolls(m_line).writeByte(kCan);
    if (m_profile.messagesInStatus)
        m_reports.status.setStatus(QStringLiteral("Retry error!"));
    else
        m_reports.log.Add_Item(QStringLiteral("Retry error!"));
    m_reports.progress.showProgress(0, 0);
    return TransferOutcome::Abandoned;
}

TransferOutcome BlockTransfer::run(const TransferImage &image)
{
    CountedPolls polls(m_line);
    if (!m_profile.beforeResetPhase.isEmpty())
        report(m_profile.beforeResetPhase);

    bool echoed = false;
    // Each round sends the request once and then polls for its echo. On a lost line the wait
    // returns at once and the loop condition skips the remaining rounds.
    for (int round = 0; round < kResetRounds && !echoed && !polls.lost(); ++round) {
        polls.writeByte(m_profile.resetRequest);
        echoed = polls.awaitByte(m_profile.resetRequest, kResetPolls);
    }
    if (!echoed) {
        report(QStringLiteral("Reset nicht erkannt!"));
        return TransferOutcome::ResetNotRecognised;
    }
    report(QStringLiteral("Controllerreset empfangen"));
    if (m_profile.extraYields)
        m_reports.pump.pump();

    // Other bytes are read and dropped meanwhile, so late echoes of repeated reset requests do not
    // end the wait.
    if (!polls.awaitByte(kNak, kHandshakePolls)) {
        if (m_profile.reportsHandshakeFailure)
            report(QStringLiteral("Handshake fehlgeschlagen!"));
        return TransferOutcome::HandshakeFailed;
    }
    report(QStringLiteral("Handshake abgeschlossen"));
    if (m_profile.extraYields)
        m_reports.pump.pump();

    const int blocks = image.blockCount();
    if (m_profile.extraYields)
        m_reports.pump.pump();
    report(QStringLiteral("Blöcke gesamt: %1").arg(blocks));
    m_reports.progress.showProgress(0, blocks);

    int repeats = 0;
    const QByteArray answers = QByteArray(1, char(kAck)) + char(kNak);
    // A block's reports, and the ACK of the block before, come once its bytes
    // are out, in the order they always came: the reports' work, a yield to
    // the window at every line, is done while the block is on the wire and
    // the loader checks it, not while the line stands idle.
    int ackToReport = 0;
    for (int k = 1; k <= blocks;) {
        writeBlock(image, k);
        // Emptied as it is reported, so a block repeated after a NAK does not report the previous
        // ACK a second time.
        if (ackToReport > 0)
            reportAck(std::exchange(ackToReport, 0), blocks);
        reportBlock(k, blocks);
        const std::optional<quint8> answer = polls.awaitOneOf(answers, m_profile.answerPolls);
        if (answer == kAck) {
            // No further block follows to carry this report, so the last ACK is shown at once.
            // With two blocks the order is number 1, ACK, number 2, ACK.
            if (k == blocks)
                reportAck(k, blocks);
            else
                ackToReport = k;
            ++k;
            continue;
        }
        // Silence is not answered by a repeat: only a NAK leads to the block being sent again.
        if (!answer) {
            qCInfo(lcDevice) << "no answer to block" << k << (polls.lost() ? "(line lost)" : "");
            return abandon();
        }
        report(QStringLiteral("NAK"));
        // Counted over the whole run, since an ACK does not reset it. The tenth NAK finds 9 here
        // and still gets its repeat; the eleventh finds 10. As k is unchanged, the same block goes
        // out again.
        if (repeats == kMaxRepeats)
            return abandon();
        ++repeats;
    }

    report(m_profile.beforeEot);
    // No answer to EOT is awaited; the run counts as a success once every block has been
    // acknowledged and EOT written.
    polls.writeByte(kEot);
    report(m_profile.afterEot);
    m_reports.progress.showProgress(0, 0);
    return TransferOutcome::Success;
}
