#pragma once

#include "pacedfeed.h"
#include "protocol.h"

#include <QByteArray>

#include <deque>

namespace devicesim {

class RecordFile;

struct TerminalSettings {
    qint16 firmwareVersion = 166;
    qint64 floodBytes = 65536;
    qint64 floodRate = 0; // bytes per second; 0: as fast as the line takes them
    int floodPiece = 512; // bytes in one write
    bool floodAtStart = false;
    // Hands the line back after each whole line, so a reset byte at the
    // start of the next one reaches the loader (the whole device on one line).
    bool releaseAfterLine = false;
};

// The device's text console at the terminal port. It shares the line with
// the identity exchange: it takes it on any byte but the identity request
// and gives it back, with the rest, on that request, so a frame still
// waiting goes out as ever. Lines end in CR; each is answered with its echo,
// CR LF, the answer and the prompt. Bytes without a CR wait for it.
//
// A flood is text at the line's pace (`lineDrained`), never dropped; what is
// answered meanwhile waits behind it.
class TerminalProtocol : public Protocol {
    Q_OBJECT
public:
    static constexpr quint8 kIdentityRequest = 0xC8;

    // `record` (may be null) gets every byte heard and must outlive the protocol.
    TerminalProtocol(TerminalSettings settings, RecordFile *record, QObject *parent = nullptr);

    void receive(const QByteArray &bytes) override;
    bool takesLineOn(quint8 byte) const override;
    bool sharesLine() const override { return true; }
    void lineDrained() override;
    void clientOpened() override;

    // What `ver` answers from now on.
    void setFirmwareVersion(qint16 version) { m_settings.firmwareVersion = version; }

    // What came since the last CR.
    QByteArray pendingLine() const { return m_line; }
    bool flooding() const { return m_feed.isRunning(); }

private:
    // Text, or a flood of `floodBytes` bytes (> 0).
    struct Output {
        QByteArray text;
        qint64 floodBytes = 0;
    };

    void answer(const QByteArray &line);
    void send(Output output);
    void begin(const Output &output);
    void sendFloodPiece(qint64 piece);

    TerminalSettings m_settings;
    RecordFile *m_record;
    PacedFeed m_feed;
    QByteArray m_line;
    // Waits behind the running flood, oldest first.
    std::deque<Output> m_queue;
    qint64 m_floodBytes = 0;
    bool m_floodedAtStart = false;
};

} // namespace devicesim
