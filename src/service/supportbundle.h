#pragma once

#include <QString>
#include <QStringList>

class SecretStore;

// What a support bundle is made of, gathered by the caller: the texts the
// tool knows (its version line, the scan's lines) and where its files are.
struct SupportBundleSources {
    QString programDirectory;
    QString settingsFile;
    QString toolVersion;     // e.g. "ZEL_KORVA service tool 1.05"
    QStringList portLines;   // the scan's lines, as `scan` prints them
    // Values that must not leave the machine, in whatever entry they occur.
    QStringList secrets;
};

struct SupportBundleResult {
    bool ok = false;
    QString errorText;      // empty when ok
    QStringList entries;    // the names in the archive, in order
    QStringList skipped;    // the inputs left out, each with why
};

namespace supportbundle {

// What replaces a secret's value in the bundle.
inline constexpr char kPlaceholder[] = "<entfernt>";
// CAN_LOG.txt and terminal_log.txt are long-running records; their last
// bytes tell what went wrong.
inline constexpr qint64 kRecordTailBytes = 1024 * 1024;

// The values of every password setting, from the environment and from the
// credential storage, the empty ones left out.
QStringList knownSecrets(const SecretStore &store);

// The settings file's text with the value of every key that looks like a
// secret (a password, a key, a token) replaced by the placeholder.
QByteArray withoutSecretValues(const QByteArray &iniText);

// Writes the archive to `outPath`: version.txt (tool, Qt and OS, and what
// was left out), settings.ini, ports.txt, the program directory's *.eep
// files, terminal_log.txt, the last MiB of CAN_LOG.txt and the tool's log
// files under logs/. A missing input is left out and named in version.txt;
// every secret in `sources` is replaced in every entry. The archive goes to
// a temporary file beside `outPath` and is renamed; a link at `outPath` is
// refused, and links among the inputs are left out.
SupportBundleResult write(const QString &outPath, const SupportBundleSources &sources);

} // namespace supportbundle
