/*
 * Checks an Ed25519 signature with OpenSSL. The PEM text becomes a key, the key's type is
 * confirmed, and one call then checks the whole message. Each step that fails ends the check with
 * its own sentence, and the OpenSSL objects made so far are released on the way out.
 */
#include "platform/ed25519.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// One deleter with an overload per OpenSSL type, so a single unique_ptr alias serves them all.
struct OpenSslFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

template<typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// Returns false in every case, so a caller can store the reason and leave in one statement.
bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

bool verifyEd25519(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKeyPem, QString *why)
{
    // The BIO reads the array in place without copying it, so the array has to outlive it.
    OpenSslPtr<BIO> pem(BIO_new_mem_buf(publicKeyPem.constData(), static_cast<int>(publicKeyPem.size())));
    if (!pem)
        return fail(why, QStringLiteral("Kein Speicher für den Schlüssel."));
    OpenSslPtr<EVP_PKEY> key(PEM_read_bio_PUBKEY(pem.get(), nullptr, nullptr, nullptr));
    if (!key)
        return fail(why, QStringLiteral("Der öffentliche Schlüssel ist nicht lesbar."));
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return fail(why, QStringLiteral("Der öffentliche Schlüssel ist kein Ed25519-Schlüssel."));
    OpenSslPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing and OpenSSL rejects a
    // separate digest.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail(why, QStringLiteral("Die Prüfung der Signatur ließ sich nicht beginnen."));
    const int verdict = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                                         static_cast<size_t>(signature.size()),
                                         reinterpret_cast<const unsigned char *>(message.constData()),
                                         static_cast<size_t>(message.size()));
    // 0 means a mismatch and a negative value another error; only 1 is accepted.
    if (verdict != 1)
        return fail(why, QStringLiteral("Die Signatur passt nicht zum Installationsprogramm."));
    return true;
}
