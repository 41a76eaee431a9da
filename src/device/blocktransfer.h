#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class EventLog;
class ProgressReport;
class Pump;
class SerialLine;
class StatusReport;

// The file as the device's loader receives it: the file's bytes, then zero
// bytes up to the next multiple of 128 that is strictly greater than the
// file's length (so 1 to 128 of them). Its content is never looked at.
class TransferImage {
public:
    static constexpr int kBlockSize = 128;
    // The block counter is a signed 16-bit number on both sides of the line.
    static constexpr int kMaxBlocks = 32767;
    // The largest file that fits: padding adds at least one byte.
    static constexpr qint64 kMaxFileBytes = qint64(kMaxBlocks) * kBlockSize - 1;

    // The image of `fileBytes`; nothing when it would need more than kMaxBlocks blocks.
    static std::optional<TransferImage> fromFileBytes(const QByteArray &fileBytes);

    const QByteArray &bytes() const { return m_bytes; }
    int blockCount() const { return int(m_bytes.size() / kBlockSize); }
    // Block k, counted from 1.
    QByteArray block(int k) const { return m_bytes.mid(qsizetype(k - 1) * kBlockSize, kBlockSize); }

private:
    explicit TransferImage(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    QByteArray m_bytes;
};

struct TransferImageLoad {
    std::optional<TransferImage> image;
    QString error;   // for the event list, when there is no image
};

// Reads the whole file at `path` in one piece and builds its transfer image.
// A file that is no regular file or too large for the block counter is
// refused by its size before it is read; that and a file that cannot be read
// give no image and a sentence that says why.
TransferImageLoad LoadTransferImage(const QString &path);

// What differs between the two users of the block transfer.
struct TransferProfile {
    quint8 resetRequest;       // asks the device for its loader; echoed when it is ready
    int answerPolls;           // one-byte polls for the answer to one block
    // Configuration: every message goes to the status bar and the event list
    // (the abandon to the status bar only). Firmware: messages go to the
    // event list only, and the status bar shows the percentage of each block.
    bool messagesInStatus;
    bool reportsHandshakeFailure;
    bool extraYields;          // after the reset phase, after the handshake, before the block count
    QString beforeResetPhase;  // empty: none
    QString beforeEot;
    QString afterEot;
};

namespace transferprofile {
// "CONFIG-UPLOAD": reset request "|".
const TransferProfile &configuration();
// "FIRMWARE-UPDATE" and recovery: reset request "{".
const TransferProfile &firmware();
} // namespace transferprofile

enum class TransferOutcome {
    Success,
    ResetNotRecognised,
    HandshakeFailed,
    Abandoned,   // too many NAKs or no answer to a block; CAN was sent
};

// Where a run reports; the main window is all of them.
struct TransferReports {
    StatusReport &status;
    EventLog &log;
    ProgressReport &progress;   // blocks sent of blocks in all, hidden at the end
    Pump &pump;
};

// The block transfer into the device's loader on an open line: the reset
// phase, the handshake, the numbered 128-byte blocks with their checksum,
// EOT at the end or CAN when it is abandoned. Every wait is a count of
// one-byte polls: 600 rounds of 1,000 for the reset echo, 1,000,000 for the
// opening NAK, the profile's count for each block's answer. Ten NAKs in a
// run are answered by repeats; the eleventh abandons it. The line is not
// closed here.
class BlockTransfer {
public:
    static constexpr int kResetRounds = 600;
    static constexpr int kResetPolls = 1000;
    static constexpr int kHandshakePolls = 1000000;
    static constexpr int kMaxRepeats = 10;

    BlockTransfer(SerialLine &line, const TransferProfile &profile, TransferReports reports);

    TransferOutcome run(const TransferImage &image);

    // Block k of `image` as it goes on the wire: SOH, number (k modulo 256),
    // complement, the 128 bytes, checksum.
    static QByteArray blockFrame(const TransferImage &image, int k);
    // k of n as a whole percentage, halves rounded to the even number.
    static int percentage(int k, int n);
    // Whether `line` is one of the two lines each block gives in the event
    // list (its number going out, its ACK), which a console may sum up.
    static bool isBlockLine(const QString &line);

private:
    // A message of the run, where the profile shows it.
    void report(const QString &text);
    void writeBlock(const TransferImage &image, int k);
    void reportBlock(int k, int n);
    void reportAck(int k, int n);
    TransferOutcome abandon();

    SerialLine &m_line;
    const TransferProfile &m_profile;
    TransferReports m_reports;
};
