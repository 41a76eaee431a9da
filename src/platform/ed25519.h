#pragma once

#include <QByteArray>
#include <QString>

// True when `signature` is a valid Ed25519 signature of `message` under the
// public key in `publicKeyPem` (a PEM "PUBLIC KEY" block). On false, `why`
// (if given) says what was wrong: no usable key, a key of another type, or a
// signature that does not match.
bool verifyEd25519(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKeyPem,
                   QString *why = nullptr);
