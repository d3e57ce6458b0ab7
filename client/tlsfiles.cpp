/*
 * Reads the device's TLS files and returns what was found as data. listTrustStore walks a folder
 * and its sub-folders, following links, and turns each entry into a TrustStoreEntry: its
 * certificates, or the reason it was skipped. The list comes back in path order.
 * readDeviceCredentials checks whether the certificate and key files exist and reads them, and it
 * parses them only when both reads succeed. Every read failure reports its own text through
 * DevicePaths::readFile.
 */
#include "tlsfiles.h"

#include "devicepaths.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

QList<TrustStoreEntry> listTrustStore(const QString &dir)
{
    QList<TrustStoreEntry> entries;
    // QDir::System also lists broken links and special files; without QDir::Hidden, hidden entries
    // are left out.
    QDirIterator it(dir, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        TrustStoreEntry entry;
        entry.path = path;
        entry.pem = path.endsWith(QLatin1String(".pem"));
        // A folder named "*.pem" is not skipped here; it goes on to readFile, which reports why it
        // cannot be read.
        if (!entry.pem && info.isDir())
            continue;
        QByteArray data;
        QString error;
        if (!entry.pem)
            entry.skipped = QStringLiteral("not named *.pem");
        else if (info.isSymLink() && !info.exists())
            entry.skipped = QStringLiteral("a link to nothing");
        else if (!DevicePaths::readFile(path, &data, &error))
            entry.skipped = error;
        else if ((entry.certificates = QSslCertificate::fromData(data, QSsl::Pem)).isEmpty())
            entry.skipped = QStringLiteral("no PEM certificate in it");
        entries.append(entry);
    }
    // The iterator's order is not fixed, so the entries are sorted by path to keep the output
    // stable.
    std::sort(entries.begin(), entries.end(),
              [](const TrustStoreEntry &a, const TrustStoreEntry &b) { return a.path < b.path; });
    return entries;
}

DeviceCredentials readDeviceCredentials(const QString &certPath, const QString &keyPath)
{
    DeviceCredentials credentials;
    credentials.certificatePresent = QFileInfo::exists(certPath);
    credentials.keyPresent = QFileInfo::exists(keyPath);
    QByteArray certificateData;
    QByteArray keyData;
    const bool certificateRead =
        credentials.certificatePresent &&
        DevicePaths::readFile(certPath, &certificateData, &credentials.certificateProblem);
    const bool keyRead =
        credentials.keyPresent && DevicePaths::readFile(keyPath, &keyData, &credentials.keyProblem);
    // With either file missing or unreadable nothing is parsed; used stays false and readFile has
    // filled in the problem.
    if (!certificateRead || !keyRead)
        return credentials;
    credentials.used = true;
    credentials.certificate = QSslCertificate(certificateData, QSsl::Pem);
    // Only a PEM RSA private key with an empty pass phrase parses; anything else gives a null key,
    // which is still stored.
    credentials.key = QSslKey(keyData, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray());
    if (credentials.certificate.isNull())
        credentials.certificateProblem = QStringLiteral("no PEM certificate in it");
    if (credentials.key.isNull())
        credentials.keyProblem = QStringLiteral("no PEM RSA private key without pass phrase in it");
    return credentials;
}
