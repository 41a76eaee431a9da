/*
 * Looks up, reads and writes a fixed set of secrets, with a table tying each name to its
 * environment variable. A read takes the variable when it is set and otherwise asks the credential
 * storage through a QtKeychain job; a write goes to the storage alone. The jobs are asynchronous,
 * so each runs in a local event loop until it finishes, and its error is then turned into a
 * sentence for the user. The store object holds no state of its own.
 */
#include "platform/secretstore.h"

#include "platform/handlergate.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace {

// Part of the key under which entries are stored: with another value, entries saved earlier are no
// longer found.
const QString kService = QStringLiteral("zelkorva");

struct SecretName {
    const char *name;
    const char *environment;
};

// The name is also the storage key, so renaming a row orphans its saved entry. Each row needs a
// non-empty variable, since an empty one marks an unknown name.
constexpr SecretName kSecrets[] = {
    {"MailPassword", "ZELKORVA_MAIL_PASSWORD"},
    {"CatalogueKey", "ZELKORVA_CATALOGUE_KEY"},
};

void runJob(QKeychain::Job &job)
{
    // The callers keep the job on the stack and read its error and data after the loop, so it must
    // not delete itself.
    job.setAutoDelete(false);
    const handlergate::Wait wait;
    QEventLoop loop;
    // Connected before the start, so that the end of the job cannot be missed and leave the loop
    // running.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // User input waits until the loop ends, but timers and other events are still handled, so
    // other code can run during this call.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// The job's failure says that no credential storage answered (none runs, or
// no session bus to reach one), not that the entry is missing or refused.
bool storageUnreachable(const QKeychain::Job &job)
{
    return job.error() == QKeychain::NoBackendAvailable || job.error() == QKeychain::OtherError;
}

// What the user needs to hear then: which storage the tool asks, and the
// environment variable that works without it.
QString unreachableStorageText(const QKeychain::Job &job, const QString &variable)
{
#if defined(Q_OS_WIN)
    const QString storage = QStringLiteral("die Windows-Anmeldeinformationsverwaltung");
#else
    const QString storage = QStringLiteral("der Secret Service über D-Bus in der Sitzung (etwa gnome-keyring oder KWallet)");
#endif
    return QStringLiteral("kein Passwortspeicher erreichbar (%1). Nötig ist %2; ohne ihn gilt die Umgebungsvariable %3.")
        .arg(job.errorString(), storage, variable);
}

} // namespace

QStringList SecretStore::names()
{
    QStringList list;
    for (const SecretName &secret : kSecrets)
        list << QString::fromLatin1(secret.name);
    return list;
}

bool SecretStore::isKnown(const QString &name)
{
    return !environmentVariable(name).isEmpty();
}

QString SecretStore::environmentVariable(const QString &name)
{
    for (const SecretName &secret : kSecrets) {
        if (name == QLatin1String(secret.name))
            return QString::fromLatin1(secret.environment);
    }
    return {};
}

SecretResult SecretStore::read(const QString &name) const
{
    // An unknown name is refused by readStored.
    const QByteArray variableName = environmentVariable(name).toLatin1();
    // A variable that is set but empty still counts: the result is ok with an empty value, and the
    // storage is not asked.
    if (!variableName.isEmpty() && qEnvironmentVariableIsSet(variableName.constData())) {
        SecretResult result;
        result.ok = true;
        result.value = qEnvironmentVariable(variableName.constData());
        return result;
    }
    return readStored(name);
}

SecretResult SecretStore::readStored(const QString &name) const
{
    SecretResult result;
    const QString variable = environmentVariable(name);
    // Refused before a job exists, so an unknown name never reaches the storage.
    if (variable.isEmpty()) {
        result.errorText = QStringLiteral("Unbekannte Einstellung %1.").arg(name);
        return result;
    }
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(name);
    runJob(job);
    // Must come before the general error check, which would also catch these errors and advise
    // saving to a storage that does not answer.
    if (storageUnreachable(job)) {
        result.errorText = QStringLiteral("Die Einstellung %1 ist nicht gespeichert: %2")
                               .arg(name, unreachableStorageText(job, variable));
        return result;
    }
    if (job.error() != QKeychain::NoError) {
        result.errorText = QStringLiteral("Die Einstellung %1 ist nicht gespeichert (%2). "
                                          "Speichern mit: zelkorva-cli secret set %1")
                               .arg(name, job.errorString());
        return result;
    }
    result.ok = true;
    // May be empty with ok still true; a caller that needs content checks for that itself, as
    // catalogueKey does.
    result.value = job.textData();
    return result;
}

SecretResult SecretStore::write(const QString &name, const QString &value) const
{
    SecretResult result;
    if (!isKnown(name)) {
        result.errorText = QStringLiteral("Unbekannte Einstellung %1 (bekannt: %2).").arg(name, names().join(QStringLiteral(", ")));
        return result;
    }
    QKeychain::WritePasswordJob job(kService);
    job.setKey(name);
    job.setTextData(value);
    runJob(job);
    if (storageUnreachable(job)) {
        result.errorText = QStringLiteral("%1 konnte nicht gespeichert werden: %2")
                               .arg(name, unreachableStorageText(job, environmentVariable(name)));
        return result;
    }
    // What remains here is an error from a storage that did answer, so its own text is enough.
    if (job.error() != QKeychain::NoError) {
        result.errorText = QStringLiteral("%1 konnte nicht gespeichert werden: %2").arg(name, job.errorString());
        return result;
    }
    result.ok = true;
    return result;
}

SecretResult SecretStore::catalogueKey() const
{
    SecretResult result = read(QStringLiteral("CatalogueKey"));
    // Catches an empty value from either source; a failed read keeps the error text it came with.
    if (result.ok && result.value.isEmpty()) {
        result.ok = false;
        result.errorText = QStringLiteral("Die Einstellung CatalogueKey ist leer; ohne Schlüssel lassen sich die Fahrzeugdateien nicht lesen.");
    }
    return result;
}
