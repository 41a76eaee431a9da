#pragma once

#include <QString>
#include <QStringList>

struct SecretResult {
    bool ok = false;
    QString value;
    QString errorText;   // for the user; never contains the secret
};

// The settings that hold a password. They never sit in the settings file:
// each comes from its environment variable (for automation and tests) or else
// from the platform's credential storage.
//
//   MailPassword  ZELKORVA_MAIL_PASSWORD
//   CatalogueKey  ZELKORVA_CATALOGUE_KEY
class SecretStore {
public:
    static QStringList names();
    static bool isKnown(const QString &name);
    static QString environmentVariable(const QString &name);

    // Blocks in a local event loop while the credential storage answers.
    SecretResult read(const QString &name) const;
    // The credential storage's value alone, the environment aside.
    SecretResult readStored(const QString &name) const;
    SecretResult write(const QString &name, const QString &value) const;

    // The catalogue key; an empty one is refused with a message.
    SecretResult catalogueKey() const;
};
