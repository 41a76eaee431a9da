#pragma once

#include "core/session.h"
#include "recordedterminal.h"
#include "service/servicechannel.h"
#include "support/simulateddevice.h"
#include "support/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The service channel over a recorded terminal, in a session whose connect
// named COM 3 and the serial number 0F0B1705, with the device simulator's
// text console on that port. Every byte the device hears is recorded, so a
// test compares what went to it byte for byte. `reset()` between tests.
class TerminalFixture {
public:
    static constexpr int kCom = 3;
    static constexpr int kWaitMs = 10000;
    static inline const QString kSerial = QStringLiteral("0F0B1705");
    static inline const QString kBanner = QStringLiteral("\rTERMINAL READY...\rSERIALNUMBER: 0F0B1705\r");

    // The device on COM 3, with more of the simulator's options; false (and
    // a warning) when it did not come up.
    bool startDevice(const QStringList &moreOptions = {})
    {
        m_record = m_ports.filePath(QStringLiteral("record-%1").arg(++m_records));
        m_device = SimulatedDevice::started(m_ports.path(), kCom,
                                            QStringList{"--terminal", "--terminal-record", m_record} + moreOptions);
        return m_device->running();
    }

    // Ends the simulator: the port hangs up under the tool, as when the
    // device is unplugged.
    void unplugDevice() { m_device->stop(); }

    // Settings with the port directory; tests add their servers.
    AppSettings settings() const
    {
        AppSettings settings;
        settings.ComPortDirectory = m_ports.path();
        settings.PollMicroseconds = kTestPollMicroseconds;
        return settings;
    }

    // A fresh session and program directory; `connected` as after a connect
    // on COM 3, otherwise as at start.
    void makeChannel(const AppSettings &settings, bool connected = true)
    {
        m_channel.reset();
        m_programDir = std::make_unique<QTemporaryDir>();
        m_session = std::make_unique<Session>(settings, m_programDir->path());
        if (connected) {
            m_session->fields.fwupdateser = kSerial;
            m_session->terminalPort.setPortNumber(kCom);
        }
        m_screen = std::make_unique<RecordedTerminal>();
        m_channel = std::make_unique<ServiceChannel>(*m_session, *m_screen, *m_screen);
    }

    void reset()
    {
        m_channel.reset();
        m_screen.reset();
        m_session.reset();
        m_device.reset();
        m_programDir.reset();
    }

    bool hasChannel() const { return m_channel != nullptr; }
    Session &session() { return *m_session; }
    ServiceChannel &channel() { return *m_channel; }
    Terminal &terminal() { return m_channel->terminal(); }
    RecordedTerminal &screen() { return *m_screen; }
    QString programFile(const QString &name) const { return m_programDir->filePath(name); }
    // Where COM 3 is linked, for a device of the test's own in place of the simulator.
    QString portDirectory() const { return m_ports.path(); }

    // What the device heard so far.
    QByteArray recorded() const { return readFile(m_record); }

    // Types `line` and Enter, the last key released before being a letter.
    void typeLine(const QString &line)
    {
        terminal().keyReleased(Qt::Key_X, Qt::NoModifier);
        terminal().enterPressed(line);
        terminal().keyReleased(Qt::Key_Return, Qt::NoModifier);
    }

private:
    QTemporaryDir m_ports;
    std::unique_ptr<QTemporaryDir> m_programDir;
    QString m_record;
    int m_records = 0;
    std::unique_ptr<SimulatedDevice> m_device;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<RecordedTerminal> m_screen;
    std::unique_ptr<ServiceChannel> m_channel;
};

// How the simulated device answers a line it does not know.
inline QByteArray unknownLineAnswer(const QByteArray &line)
{
    return line + "\r\n?\r\nZK> ";
}
