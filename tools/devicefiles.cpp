#include "devicefiles.h"

#include "devicepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace DeviceFiles {

namespace {

void appendFolder(const QString &devicePath, QList<TrustFile> *files)
{
    const QString folder = DevicePaths::resolve(devicePath);
    const QDir dir(folder);
    if (!dir.exists()) {
        files->append(TrustFile{folder, false, 0, QStringLiteral("no such folder")});
        return;
    }
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    if (entries.isEmpty())
        files->append(TrustFile{folder, false, 0, QStringLiteral("empty folder")});
    for (const QFileInfo &entry : entries) {
        TrustFile file{entry.filePath(), false, 0, QString()};
        if (!entry.fileName().endsWith(QLatin1String(".pem"))) {
            file.reason = QStringLiteral("skipped: not named *.pem");
        } else if (!entry.isFile()) {
            file.reason = QStringLiteral("skipped: not a file");
        } else if (!entry.isReadable()) {
            file.reason = QStringLiteral("skipped: cannot be read");
        } else {
            const QList<QSslCertificate> certificates =
                QSslCertificate::fromPath(entry.filePath(), QSsl::Pem);
            file.certificates = certificates.size();
            file.loaded = file.certificates > 0;
            if (!file.loaded) {
                file.reason = QStringLiteral("skipped: no PEM certificate in it");
            } else {
                int expired = 0;
                for (const QSslCertificate &certificate : certificates)
                    expired += certificate.expiryDate() < QDateTime::currentDateTimeUtc() ? 1 : 0;
                if (expired > 0)
                    file.reason = QStringLiteral("%1 of them expired").arg(expired);
            }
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

QByteArray readAll(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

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
    result.certificatePresent = QFileInfo(result.certificatePath).isFile();
    result.keyPresent = QFileInfo(result.keyPath).isFile();

    std::unique_ptr<X509, X509Deleter> certificate;
    std::unique_ptr<EVP_PKEY, KeyDeleter> key;
    bool ok = false;
    if (result.certificatePresent) {
        const QByteArray pem = readAll(result.certificatePath, &ok);
        const QSslCertificate parsed(pem, QSsl::Pem);
        if (!ok) {
            result.certificateProblem = QStringLiteral("cannot be read");
        } else if (parsed.isNull()) {
            result.certificateProblem = QStringLiteral("no PEM certificate in it");
        } else {
            result.expiry = parsed.expiryDate();
            result.expired = result.expiry < QDateTime::currentDateTimeUtc();
            std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
            certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        }
    }
    if (result.keyPresent) {
        const QByteArray pem = readAll(result.keyPath, &ok);
        if (!ok) {
            result.keyProblem = QStringLiteral("cannot be read");
        } else {
            std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
            // An empty pass phrase, as the plug-in reads it.
            char emptyPassPhrase[] = "";
            key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, emptyPassPhrase));
            if (!key)
                result.keyProblem = QStringLiteral("no PEM private key without pass phrase in it");
        }
    }
    result.matching = certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
    return result;
}

} // namespace DeviceFiles
