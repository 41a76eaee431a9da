#pragma once

#include "pacedfeed.h"
#include "protocol.h"
#include "tunnelframe.h"

#include <QByteArray>
#include <QTimer>

namespace devicesim {

class RecordFile;
class StampLog;

struct TunnelSettings {
    qint64 frames = -1;   // in all, every kind counted; -1: without end
    double rate = 0;      // frames per second; 0: as fast as the line takes them
    TunnelMix mix;
    int wireBaud = 0;     // > 0: no faster than a line at this rate, 8N1
    bool afterIdentity = false;
    // Frames only while a client holds the port at the tunnel's speed
    // (`setHeld`); the line is the other protocols' meanwhile.
    bool onDemand = false;
};

// The device in its tunnel mode: it sends 17-byte tunnel frames unasked and
// hears whatever comes without answering, as the tunnel port of a device
// relaying CAN traffic does.
//
// Frames flow once the tunnel has the line and a client has opened the port
// since it was armed: from the start, or, after the identity exchange, once
// the first identity frame has gone out (`identityFrameSent`); the line is
// then claimed kHandoverGapMs later. The port's pace governs them
// (`lineDrained`): a frame is never dropped, however slowly it is read.
class TunnelProtocol : public Protocol {
    Q_OBJECT
public:
    static constexpr int kHandoverGapMs = 100;
    // Frames in one write of the unpaced stream (1088 bytes).
    static constexpr int kBatchFrames = 64;

    // `record` (may be null) gets every byte heard, `stamps` (may be null) a
    // line per data frame written; both must outlive the protocol.
    TunnelProtocol(TunnelSettings settings, RecordFile *record, StampLog *stamps, QObject *parent = nullptr);

    void receive(const QByteArray &bytes) override;
    void lineGained() override;
    void lineDrained() override;
    void clientOpened() override;

    // The identity exchange has sent its first frame: with `afterIdentity`
    // the tunnel claims the line after the gap. Later calls change nothing.
    void identityFrameSent();
    // With `onDemand`: a client holds the port at the tunnel's speed (true),
    // or no longer (false). The tunnel claims the line and sends from the
    // first frame on while it is held, and gives the line back, frames
    // stopped, when it is not.
    void setHeld(bool held);

    bool hasLine() const { return m_hasLine; }
    bool sending() const { return m_feed.isRunning(); }
    // Frames of every kind the port has written.
    qint64 framesWritten() const { return m_written; }

private:
    void startWhenDue();
    void sendFrames(qint64 first, qint64 count);
    void framesWritten(qint64 count, qint64 ns);

    TunnelSettings m_settings;
    RecordFile *m_record;
    StampLog *m_stamps;
    PacedFeed m_feed;
    QTimer m_handoverTimer;
    bool m_armed;
    bool m_opened = false;
    bool m_hasLine = false;
    bool m_started = false;
    bool m_held = false;
    // Data frames handed out so far: the next one's sequence number.
    quint32 m_nextSequence = 0;
    // The data frames of the batch the port is writing.
    quint32 m_batchSequence = 0;
    quint32 m_batchData = 0;
    qint64 m_written = 0;
};

} // namespace devicesim
