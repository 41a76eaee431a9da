// zelkorva-devicesim: plays a ZEL_KORVA device on a pseudo-terminal, so the
// tool and its tests exchange real bytes through a real port.

#include "device.h"
#include "eventlog.h"
#include "identityframe.h"
#include "identityprotocol.h"
#include "loaderprotocol.h"
#include "options.h"
#include "pty.h"
#include "signalwatcher.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <memory>

using namespace devicesim;

namespace {

constexpr int kExitBadOptions = 2;
constexpr int kExitFailure = 1;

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

    // Before the link exists, so that no signal can leave it behind.
    SignalWatcher signalWatcher;
    if (!signalWatcher.install())
        return fail(kExitFailure, QStringLiteral("cannot install signal handlers"));

    Pty pty;
    if (!pty.open(options.linkPath(), &error))
        return fail(kExitFailure, error);

    Device device(options.faults.flood, options.faults.wireBaud);
    // The identity exchange first: it has the line until a reset byte calls the loader.
    device.addProtocol(std::make_unique<IdentityProtocol>(identityframe::build(options.identity), options.frameDelayMs, options.faults));
    device.addProtocol(std::make_unique<LoaderProtocol>(options.loaderOutPath, options.nakDelayMs, options.faults));
    QObject::connect(&pty, &Pty::received, &device, &Device::receive);
    QObject::connect(&device, &Device::sendRequested, &pty, &Pty::send);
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

    const int code = QCoreApplication::exec();
    pty.close();
    return code;
}
