// zelkorva-devicesim: plays a ZEL_KORVA device on a pseudo-terminal, so the
// tool and its tests exchange real bytes through a real port.

#include "device.h"
#include "eventlog.h"
#include "identityframe.h"
#include "identityprotocol.h"
#include "loaderprotocol.h"
#include "options.h"
#include "pty.h"
#include "recordfile.h"
#include "signalwatcher.h"
#include "stamplog.h"
#include "terminalprotocol.h"
#include "tunnelprotocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace devicesim;

namespace {

constexpr int kExitBadOptions = 2;
constexpr int kExitFailure = 1;
// The reset byte of a configuration upload; the other one is a flash's.
constexpr quint8 kConfigurationReset = 0x7C;
// How soon the tunnel notices a client at its speed.
constexpr int kSpeedWatchMs = 10;

int fail(int code, const QString &message)
{
    std::fprintf(stderr, "zelkorva-devicesim: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelkorva-devicesim"));

    const ParsedOptions parsed = parseOptions(QCoreApplication::arguments());
    if (parsed.helpRequested) {
        std::fputs(qPrintable(parsed.helpText), stdout);
        return 0;
    }
    if (!parsed.error.isEmpty())
        return fail(kExitBadOptions, parsed.error);
    const SimulatorOptions &options = parsed.options;

    EventLog log;
    QString error;
    if (!options.logPath.isEmpty() && !log.open(options.logPath, &error))
        return fail(kExitBadOptions, error);
    // Opened before READY: a record that cannot be written is a bad option,
    // not a silent gap in what a test compares.
    const auto openRecord = [&error](const QString &path, const QString &option) {
        auto record = std::make_unique<RecordFile>();
        if (!path.isEmpty() && !record->open(path, option, &error))
            record.reset();
        return record;
    };
    const std::unique_ptr<RecordFile> tunnelRecord = openRecord(options.tunnelRecordPath, QStringLiteral("tunnel-record"));
    if (!tunnelRecord)
        return fail(kExitBadOptions, error);
    const std::unique_ptr<RecordFile> terminalRecord = openRecord(options.terminalRecordPath, QStringLiteral("terminal-record"));
    if (!terminalRecord)
        return fail(kExitBadOptions, error);
    StampLog stamps;
    if (!options.tunnelStampsPath.isEmpty() && !stamps.open(options.tunnelStampsPath, &error))
        return fail(kExitBadOptions, error);

    // Before the link exists, so that no signal can leave it behind.
    SignalWatcher signalWatcher;
    if (!signalWatcher.install())
        return fail(kExitFailure, QStringLiteral("cannot install signal handlers"));

    Pty pty;
    if (!pty.open(options.linkPath(), &error))
        return fail(kExitFailure, error);

    Device device(options.faults.flood, options.faults.wireBaud);
    TunnelProtocol *onDemandTunnel = nullptr;
    auto identity = std::make_unique<IdentityProtocol>(identityframe::build(options.identity), options.frameDelayMs, options.faults);
    switch (options.mode) {
    case Mode::IdentityAndLoader:
        // The identity exchange first: it has the line until a reset byte calls the loader.
        device.addProtocol(std::move(identity));
        device.addProtocol(std::make_unique<LoaderProtocol>(options.loaderOutPath, options.nakDelayMs, options.faults));
        break;
    case Mode::Tunnel: {
        auto tunnel = std::make_unique<TunnelProtocol>(options.tunnel, tunnelRecord.get(), &stamps);
        if (options.tunnel.afterIdentity) {
            QObject::connect(identity.get(), &IdentityProtocol::frameSent, tunnel.get(), &TunnelProtocol::identityFrameSent);
            device.addProtocol(std::move(identity));
        }
        device.addProtocol(std::move(tunnel));
        break;
    }
    case Mode::Terminal:
        // The identity exchange first: it has the line whenever no text comes.
        device.addProtocol(std::move(identity));
        device.addProtocol(std::make_unique<TerminalProtocol>(options.terminal, terminalRecord.get()));
        break;
    case Mode::AllModes: {
        // The loader before the terminal: a reset byte at the start of a
        // line is the loader's, any other byte the terminal's.
        auto loader = std::make_unique<LoaderProtocol>(options.loaderOutPath, options.nakDelayMs, options.faults);
        auto terminal = std::make_unique<TerminalProtocol>(options.terminal, terminalRecord.get());
        // What a transfer leaves in the device: an uploaded configuration is
        // its configuration memory, a flash its firmware version.
        QObject::connect(loader.get(), &LoaderProtocol::transferCompleted, identity.get(),
                         [&log, fields = options.identity, flashed = options.flashedFirmware, identity = identity.get(),
                          terminal = terminal.get()](quint8 reset, const QByteArray &image) mutable {
                             if (reset == kConfigurationReset) {
                                 fields.image = image.left(identityframe::kImageSize);
                                 log.write(QStringLiteral("configuration memory replaced by the upload"));
                             } else if (flashed) {
                                 fields.firmwareVersion = *flashed;
                                 terminal->setFirmwareVersion(*flashed);
                                 log.write(QStringLiteral("firmware version now %1").arg(*flashed));
                             }
                             identity->setFrame(identityframe::build(fields));
                         });
        device.addProtocol(std::move(identity));
        device.addProtocol(std::move(loader));
        device.addProtocol(std::move(terminal));
        auto tunnel = std::make_unique<TunnelProtocol>(options.tunnel, tunnelRecord.get(), &stamps);
        onDemandTunnel = tunnel.get();
        device.addProtocol(std::move(tunnel));
        break;
    }
    }
    QObject::connect(&pty, &Pty::received, &device, &Device::receive);
    QObject::connect(&pty, &Pty::drained, &device, &Device::lineDrained);
    QObject::connect(&pty, &Pty::clientOpened, &device, &Device::clientOpened);
    QObject::connect(&device, &Device::sendRequested, &pty, &Pty::send);
    // The tunnel runs while a client holds the port at its speed. A client
    // sets the speed right after its open, so the speed is watched; it must
    // hold for two looks, since a new client finds the last one's speed
    // until it sets its own.
    QTimer speedWatch;
    int heldLooks = 0;
    if (onDemandTunnel) {
        pty.setForgetsWhenLetGo(true);
        const int tunnelBaud = options.tunnelBaud;
        QObject::connect(&speedWatch, &QTimer::timeout, &speedWatch, [&pty, &heldLooks, onDemandTunnel, tunnelBaud] {
            heldLooks = pty.clients() > 0 && pty.lineBaud() == tunnelBaud ? heldLooks + 1 : 0;
            onDemandTunnel->setHeld(heldLooks >= 2);
        });
        QObject::connect(&pty, &Pty::clientClosed, &speedWatch, [&pty, &heldLooks, onDemandTunnel] {
            if (pty.clients() > 0)
                return;
            heldLooks = 0;
            onDemandTunnel->setHeld(false);
        });
        speedWatch.setInterval(kSpeedWatchMs);
        speedWatch.start();
    }
    QObject::connect(&device, &Device::noted, &device, [&log](const QString &line) { log.write(line); });
    QObject::connect(&device, &Device::vanishRequested, &device, [&pty] {
        pty.close();
        QCoreApplication::exit(0);
    });
    QObject::connect(&signalWatcher, &SignalWatcher::caught, &signalWatcher, [&log](int signalNumber) {
        log.write(QStringLiteral("signal %1: exiting").arg(signalNumber));
        QCoreApplication::exit(0);
    });

    log.write(QStringLiteral("ready: %1 -> %2").arg(options.linkPath(), pty.slaveName()));
    std::printf("READY %s\n", QFile::encodeName(options.linkPath()).constData());
    std::fflush(stdout);
    device.start();
    if (!pty.watchesOpens()) {
        // Nothing will report a client: READY counts as its open.
        log.write(QStringLiteral("opens of the port cannot be watched: READY counts as a client's open"));
        device.clientOpened();
    }

    const int code = QCoreApplication::exec();
    pty.close();
    return code;
}
