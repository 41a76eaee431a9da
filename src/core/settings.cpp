/*
 * Reads the INI file into AppSettings and derives from it the options for the ports, web client
 * and mail. loadSettings fetches each value through one IniReader, which notes the keys asked for;
 * the helpers put a default in place of a malformed value and add a sentence to the shared
 * problems list. Once the reads are done, the noted keys serve to find entries in the file that
 * have no effect. The remaining functions work on the finished settings and don't open the INI
 * file again.
 */
#include "core/settings.h"

#include "platform/localfile.h"
#include "platform/secretstore.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

#include <algorithm>

namespace {

// The file's values, each read through here, so that a key the tool never
// asked for is known afterwards: a typo or a key in the wrong section would
// otherwise leave its default standing without a word.
class IniReader {
public:
    // Keeps a reference, so the QSettings must outlive the reader.
    explicit IniReader(const QSettings &ini)
        : m_ini(ini)
    {
    }
    bool contains(const QString &key)
    {
        // Noted even when the key is absent, so that likelyMeant can suggest a key the file lacks.
        m_read.insert(key);
        return m_ini.contains(key);
    }
    QString text(const QString &key)
    {
        m_read.insert(key);
        return m_ini.value(key).toString().trimmed();
    }
    const QSet<QString> &readKeys() const { return m_read; }

private:
    const QSettings &m_ini;
    QSet<QString> m_read;
};

QString pathSetting(IniReader &ini, const QString &key, const QDir &base)
{
    // An empty value stays empty, meaning "not set"; resolved against `base` it would become the
    // directory itself. With base "/opt/tool", "ports" gives "/opt/tool/ports", while an absolute
    // path keeps its place.
    const QString value = ini.text(key);
    return value.isEmpty() ? value : QDir::cleanPath(base.absoluteFilePath(value));
}

// A whole number from `lowest` to `highest`; an absent key gives `fallback`,
// and so does a malformed value, which is reported with its key and value and
// `applies`, what the fallback means in use (empty: the number itself).
int intSetting(IniReader &ini, const QString &key, int fallback, int lowest, int highest, QStringList &problems,
               const QString &applies = {})
{
    // Only an absent key is silent. "MailServerPort=" with nothing after it is present, fails as a
    // number and is reported.
    if (!ini.contains(key))
        return fallback;
    const QString text = ini.text(key);
    bool ok = false;
    const int value = text.toInt(&ok);
    // `ok` has to be tested as well as the range: toInt gives 0 for text that is no number, and 0
    // is a valid value for the web ports.
    if (ok && value >= lowest && value <= highest)
        return value;
    problems << QStringLiteral("Einstellung %1=%2 ist keine Zahl von %3 bis %4; es gilt %5.")
                    .arg(key, text)
                    .arg(lowest)
                    .arg(highest)
                    .arg(applies.isEmpty() ? QString::number(fallback) : applies);
    return fallback;
}

// A web server's port: 0 stands for the scheme's own.
int webPortSetting(IniReader &ini, const QString &key, const QString &scheme, int schemePort, QStringList &problems)
{
    // The stored fallback is 0, but the user is told the port it amounts to: "HttpPort=abc" stores
    // 0 and the message names 80.
    return intSetting(ini, key, 0, 0, 65535, problems,
                      QStringLiteral("%1, der Standard für %2").arg(schemePort).arg(scheme));
}

// "true" or "1", "false" or "0" (any case); an absent key gives `fallback`,
// and so does any other value, which is reported with its key and value.
bool boolSetting(IniReader &ini, const QString &key, bool fallback, QStringList &problems)
{
    // As in intSetting, a key that is present but empty is reported, not passed over.
    if (!ini.contains(key))
        return fallback;
    const QString text = ini.text(key);
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
        return false;
    problems << QStringLiteral("Einstellung %1=%2 ist weder true (1) noch false (0); es gilt %3.")
                    .arg(key, text, fallback ? QStringLiteral("true") : QStringLiteral("false"));
    return fallback;
}

bool isPemText(const QString &value)
{
    // Tells key text from a path by its start alone; the rest of the text is not checked here.
    return value.startsWith(QLatin1String("-----BEGIN"));
}

// Edits that turn `a` into `b`, letters compared without case.
qsizetype editDistance(const QString &a, const QString &b)
{
    // Levenshtein distance with a single row: after round i, row[j] is the number of edits from
    // the first i letters of `a` to the first j of `b`. At the start i is 0, so row[j] is j
    // insertions.
    QList<qsizetype> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // The previous round's value one column to the left, which the row itself no longer holds
        // once it is overwritten.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[j];
            const bool same = a.at(i - 1).toCaseFolded() == b.at(j - 1).toCaseFolded();
            // The three choices are dropping a letter of `a`, inserting one of `b`, and keeping or
            // replacing a letter. row[j] is still the previous round's value here and row[j - 1]
            // already this round's, so the columns must run upwards. "HtpPort" to "HttpPort" comes
            // out as 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The key the tool knows that `key` most likely misspells; empty when none
// is close.
QString likelyMeant(const IniReader &reader, const QString &key)
{
    constexpr qsizetype kMostEdits = 2;
    QString meant;
    // One above the limit, so that the strict comparison below admits at most 2 edits.
    qsizetype fewest = kMostEdits + 1;
    for (const QString &known : reader.readKeys()) {
        // Among equally close keys the first one met wins, and a QSet has no fixed order:
        // "HttpxPort" is one edit from both HttpPort and HttpsPort.
        if (const qsizetype edits = editDistance(key, known); edits < fewest) {
            fewest = edits;
            meant = known;
        }
    }
    return meant;
}

// What the user hears of each key that cannot take effect: one in another
// section than [General], one the tool does not know (with the known key it
// most likely means), a password, which never comes from the file. The
// values are not repeated: one of them may be a password.
void reportIneffectiveKeys(const QSettings &ini, const IniReader &reader, QStringList &problems)
{
    // QSettings lists the keys of [General] without a prefix and others as "section/key", so a key
    // with no slash is one in the right section.
    for (const QString &key : ini.allKeys()) {
        const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
        // Without a slash lastIndexOf gives -1, and mid(0) is the whole key.
        const QString name = key.mid(slash + 1);
        const QString section = slash < 0 ? QString() : key.left(slash);
        // Tested first and by the bare name, so a password in a wrong section gets this message
        // and not the advice to move it to [General].
        if (SecretStore::isKnown(name)) {
            problems << QStringLiteral("Einstellung %1 gilt nicht in der Einstellungsdatei: ein Passwort kommt aus der "
                                       "Umgebungsvariablen %2 oder aus dem Passwortspeicher (zelkorva-cli secret set %1).")
                            .arg(name, SecretStore::environmentVariable(name));
        } else if (!section.isEmpty()) {
            problems << QStringLiteral("Einstellung %1 unter [%2] gilt nicht; die Einstellungen stehen unter [General].")
                            .arg(name, section);
        } else if (!reader.readKeys().contains(key)) {
            QString problem = QStringLiteral("Unbekannte Einstellung %1 gilt nicht.").arg(key);
            if (const QString meant = likelyMeant(reader, key); !meant.isEmpty())
                problem += QStringLiteral(" Gemeint: %1?").arg(meant);
            problems << problem;
        }
    }
}

} // namespace

SettingsLoad loadSettings(const QString &path)
{
    SettingsLoad load;
    const QFileInfo file(path);
    // QSettings takes a missing file for an empty one without an error, hence the test beforehand.
    // This return and the two below leave the defaults, an empty settingsDirectory and no
    // installer key.
    if (!file.exists()) {
        load.problems << QStringLiteral("Einstellungsdatei %1 nicht gefunden.").arg(QDir::toNativeSeparators(path));
        return load;
    }
    if (!file.isReadable() || file.isDir()) {
        load.problems << QStringLiteral("Einstellungsdatei %1 nicht lesbar.").arg(QDir::toNativeSeparators(path));
        return load;
    }
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        load.problems << QStringLiteral("Einstellungsdatei %1 fehlerhaft.").arg(QDir::toNativeSeparators(path));
        return load;
    }
    // Absolute, so the paths derived from it don't depend on a later change of the working
    // directory.
    const QDir base = file.absoluteDir();
    IniReader reader(ini);
    AppSettings &s = load.settings;
    s.UpdateServerHost = reader.text(QStringLiteral("UpdateServerHost"));
    s.MakerWebServerHost = reader.text(QStringLiteral("MakerWebServerHost"));
    s.MailServerHost = reader.text(QStringLiteral("MailServerHost"));
    s.MailServerPort = intSetting(reader, QStringLiteral("MailServerPort"), 25, 1, 65535, load.problems);
    s.MailUser = reader.text(QStringLiteral("MailUser"));
    s.ReportAddress = reader.text(QStringLiteral("ReportAddress"));
    s.MailAllowPlainLogin = boolSetting(reader, QStringLiteral("MailAllowPlainLogin"), false, load.problems);
    s.ComPortDirectory = pathSetting(reader, QStringLiteral("ComPortDirectory"), base);
    s.PollMicroseconds = intSetting(reader, QStringLiteral("PollMicroseconds"), 2, 1, 1000000, load.problems);
    s.CaCertificates = pathSetting(reader, QStringLiteral("CaCertificates"), base);
    s.HttpPort = webPortSetting(reader, QStringLiteral("HttpPort"), QStringLiteral("http"), 80, load.problems);
    s.HttpsPort = webPortSetting(reader, QStringLiteral("HttpsPort"), QStringLiteral("https"), 443, load.problems);
    s.InstallerPublicKey = reader.text(QStringLiteral("InstallerPublicKey"));
    // Must follow the last read above: a key not yet asked for would be reported as unknown. A new
    // setting therefore has to be read before this call.
    reportIneffectiveKeys(ini, reader, load.problems);
    // Set before installerPublicKey, which resolves a relative key path against it.
    s.settingsDirectory = base.absolutePath();
    load.installerKey = installerPublicKey(s);
    if (!load.installerKey.problem.isEmpty())
        load.problems << load.installerKey.problem;
    return load;
}

InstallerKey installerPublicKey(const AppSettings &settings)
{
    // Three outcomes: both members empty when the setting is empty, `pem` filled, or `problem`
    // filled when the file can't be read.
    InstallerKey key;
    const QString &value = settings.InstallerPublicKey;
    if (value.isEmpty())
        return key;
    if (isPemText(value)) {
        key.pem = value.toLatin1();
        return key;
    }
    const QString path = QDir(settings.settingsDirectory).absoluteFilePath(value);
    const localfile::ReadResult read = localfile::readWholeFile(path, localfile::kTextFileLimit);
    if (!read.bytes) {
        key.problem = QStringLiteral("Schlüsseldatei %1 (Einstellung InstallerPublicKey) nicht lesbar: %2")
                          .arg(QDir::toNativeSeparators(path), read.errorText);
        return key;
    }
    // The file's bytes go on as they are, with no test for a PEM header.
    key.pem = *read.bytes;
    return key;
}

QString missingSettingText(const QString &key)
{
    return QStringLiteral("Die Einstellung %1 fehlt.").arg(key);
}

SerialPortOptions serialPortOptions(const AppSettings &settings)
{
    return SerialPortOptions{settings.ComPortDirectory, settings.PollMicroseconds};
}

WebDownloadOptions webDownloadOptions(const AppSettings &settings)
{
    // Only the certificate file is carried over; HttpPort and HttpsPort are not part of these
    // options.
    WebDownloadOptions options;
    options.caCertificatesFile = settings.CaCertificates;
    return options;
}

MailAccountResult mailAccount(const AppSettings &settings, const SecretStore &secrets)
{
    MailAccountResult result;
    // The order decides which missing setting is named, as the loop stops at the first.
    // MailServerPort is not listed because it has a default and is never empty.
    const std::pair<QString, const QString *> required[] = {
        {QStringLiteral("MailServerHost"), &settings.MailServerHost},
        {QStringLiteral("MailUser"), &settings.MailUser},
        {QStringLiteral("ReportAddress"), &settings.ReportAddress},
    };
    for (const auto &[key, value] : required) {
        if (value->isEmpty()) {
            result.errorText = missingSettingText(key);
            return result;
        }
    }
    const QString passwordKey = QStringLiteral("MailPassword");
    // The secret store is asked only once the plain settings are complete.
    const SecretResult password = secrets.read(passwordKey);
    if (!password.ok) {
        result.errorText = password.errorText;
        return result;
    }
    // A read that succeeds with an empty value counts as a missing setting too.
    if (password.value.isEmpty()) {
        result.errorText = missingSettingText(passwordKey);
        return result;
    }
    // The cast loses nothing for loaded settings, since loadSettings holds the port to 1 to 65535.
    result.account = MailAccount{settings.MailServerHost, quint16(settings.MailServerPort), settings.MailUser,
                                 password.value, settings.ReportAddress};
    return result;
}

SendMailOptions sendMailOptions(const AppSettings &settings)
{
    SendMailOptions options;
    options.caCertificatesFile = settings.CaCertificates;
    options.allowPlainLogin = settings.MailAllowPlainLogin;
    return options;
}
