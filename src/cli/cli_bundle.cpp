/*
 * Scans the ports into a recorder, gathers the recorded lines with the session's paths and the
 * known secrets, and has the archive written from them. The scan comes first because its lines are
 * part of what the archive is given. The outcome goes to standard output or standard error and
 * into the exit code.
 */
#include "cli/cli_commands.h"

#include "core/reports.h"
#include "core/session.h"
#include "device/portscan.h"
#include "platform/secretstore.h"
#include "service/supportbundle.h"

#include <QDir>
#include <QTextStream>

namespace {

// The scan's lines for ports.txt; the scan's progress is not shown.
class RecordedPortList : public PortListReport, public ProgressReport, public Pump {
public:
    void clearPortList() override { lines.clear(); }
    void addPortLine(const QString &line) override { lines << line; }
    void selectPortLine(int) override {}
    void showProgress(qint64, qint64) override {}
    void pump() override {}
    // A constant false, with a pump() that handles no events: nothing here ends the scan early.
    bool closing() const override { return false; }

    QStringList lines;
};

} // namespace

int runSupportBundleCommand(Session &session, const QString &settingsFile, const QString &outPath, QTextStream &out,
                            QTextStream &err)
{
    RecordedPortList scanned;
    const PortScanResult scan = scanPorts(session.devicePort, session.List3, scanned, scanned, scanned);
    // The hint follows the port lines as the last line; an empty one adds nothing.
    if (const QString hint = accessHint(scan); !hint.isEmpty())
        scanned.lines << hint;

    SupportBundleSources sources;
    sources.programDirectory = session.programDirectory;
    sources.settingsFile = settingsFile;
    sources.toolVersion = QStringLiteral("ZEL_KORVA service tool %1").arg(QStringLiteral(ZELKORVA_VERSION));
    sources.portLines = scanned.lines;
    sources.secrets = supportbundle::knownSecrets(SecretStore());
    const SupportBundleResult result = supportbundle::write(outPath, sources);
    if (!result.ok) {
        err << result.errorText << Qt::endl;
        return 1;
    }
    // Skipped parts do not fail the command: each is named on standard error, and the exit code
    // stays 0.
    for (const QString &skipped : result.skipped)
        err << QStringLiteral("Nicht im Supportpaket: ") << skipped << Qt::endl;
    out << QStringLiteral("Supportpaket %1 geschrieben (%2 Dateien).")
               .arg(QDir::toNativeSeparators(outPath))
               .arg(result.entries.size())
        << Qt::endl;
    return 0;
}
