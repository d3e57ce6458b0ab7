/*
 * Reports the device's TLS material as the plug-in sees it. trustStore lists the maker and extra
 * CA folders through listTrustStore. deviceCertificate reads the certificate and key through
 * readDeviceCredentials, then adds the expiry and, using OpenSSL, whether the key matches. The
 * deleter structs let unique_ptr free each OpenSSL object on every return path.
 */
#include "devicefiles.h"

#include "devicepaths.h"
#include "tlsfiles.h"

#include <QDir>
#include <QSslCertificate>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace DeviceFiles {

namespace {

// The folder's entries as the plug-in lists them; a missing or empty folder is one line.
void appendFolder(const QString &devicePath, QList<TrustFile> *files)
{
    const QString folder = DevicePaths::resolve(devicePath);
    // Only a missing folder or an empty one becomes a single placeholder line with zero
    // certificates.
    if (!QDir(folder).exists()) {
        files->append(TrustFile{folder, false, 0, QStringLiteral("no such folder")});
        return;
    }
    const QList<TrustStoreEntry> entries = listTrustStore(folder);
    if (entries.isEmpty())
        files->append(TrustFile{folder, false, 0, QStringLiteral("empty folder")});
    for (const TrustStoreEntry &entry : entries) {
        // A file counts as loaded when listTrustStore gave no skip reason.
        TrustFile file{entry.path, entry.skipped.isEmpty(), int(entry.certificates.size()), QString()};
        if (!file.loaded) {
            file.reason = QStringLiteral("skipped: ") + entry.skipped;
        } else {
            int expired = 0;
            // Each certificate is checked against the current UTC time; for example, 3
            // certificates with 1 past its expiry give "1 of them expired".
            for (const QSslCertificate &certificate : entry.certificates)
                expired += certificate.expiryDate() < QDateTime::currentDateTimeUtc() ? 1 : 0;
            if (expired > 0)
                file.reason = QStringLiteral("%1 of them expired").arg(expired);
        }
        files->append(file);
    }
}

struct BioDeleter
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct X509Deleter
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct KeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};

} // namespace

QList<TrustFile> trustStore()
{
    QList<TrustFile> files;
    appendFolder(QLatin1String(DevicePaths::kMakerCaDir), &files);
    appendFolder(QLatin1String(DevicePaths::kExtraCaDir), &files);
    return files;
}

DeviceCertificate deviceCertificate()
{
    DeviceCertificate result;
    result.certificatePath = DevicePaths::resolve(QLatin1String(DevicePaths::kDeviceCert));
    result.keyPath = DevicePaths::resolve(QLatin1String(DevicePaths::kDeviceKey));
    // What the plug-in takes; the expiry and whether the key matches are looked at here.
    const DeviceCredentials credentials = readDeviceCredentials(result.certificatePath, result.keyPath);
    result.certificatePresent = credentials.certificatePresent;
    result.keyPresent = credentials.keyPresent;
    result.certificateProblem = credentials.certificateProblem;
    result.keyProblem = credentials.keyProblem;
    // Returns early in two cases: an unusable certificate leaves the expiry unset, and a key
    // problem skips the match check. In both, matching stays false.
    if (!credentials.used || !credentials.certificateProblem.isEmpty())
        return result;
    result.expiry = credentials.certificate.expiryDate();
    result.expired = result.expiry < QDateTime::currentDateTimeUtc();
    if (!credentials.keyProblem.isEmpty())
        return result;
    // Both objects are passed to OpenSSL as PEM. A failed parse leaves a null pointer, which makes
    // matching false. X509_check_private_key returns 1 only when the key fits the certificate.
    const QByteArray certificatePem = credentials.certificate.toPem();
    const QByteArray keyPem = credentials.key.toPem();
    std::unique_ptr<BIO, BioDeleter> certificateBio(
        BIO_new_mem_buf(certificatePem.constData(), certificatePem.size()));
    std::unique_ptr<X509, X509Deleter> certificate(
        PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<BIO, BioDeleter> keyBio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    result.matching = certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
    return result;
}

} // namespace DeviceFiles
