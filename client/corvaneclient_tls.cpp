#include "corvaneclient.h"

#include "corvaneclient_p.h"

#include "configmgr.h"
#include "devicepaths.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslKey>

using namespace corvaneclient;

namespace {

// Certificate material the device has but cannot use: without this line the only
// symptom would be a handshake failing later for reasons nobody can see.
void warnUnusable(const QString &role, const QString &path, const QString &cause)
{
    if (warningsOn())
        logger("")->warning(
            QStringLiteral("CorvaneClient::initSslConfig: %1 \"%2\" not used: %3").arg(role, path, cause));
}

// Opens an existing device file; an unreadable one is reported. A missing one is not:
// a device without a client certificate is a normal set-up.
bool openDeviceFile(QFile *file, const QString &role)
{
    if (!file->exists())
        return false;
    if (file->open(QIODevice::ReadOnly))
        return true;
    warnUnusable(role, file->fileName(), file->errorString());
    return false;
}

// Every certificate in the "*.pem" entries below `dir` (regular files, links followed,
// sub-folders included, hidden entries left out); each other "*.pem" entry (a folder, a
// dangling link, an unreadable file, one without a PEM certificate) gives one warning.
QList<QSslCertificate> loadAuthorities(const QString &dir)
{
    QList<QSslCertificate> found;
    QDirIterator it(dir, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    const QString role = QStringLiteral("trust store file");
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String(".pem")))
            continue;
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() && !info.exists()) {
            warnUnusable(role, path, QStringLiteral("a link to nothing"));
            continue;
        }
        if (info.isDir()) {
            warnUnusable(role, path, QStringLiteral("a folder"));
            continue;
        }
        if (!info.isFile()) {
            warnUnusable(role, path, QStringLiteral("not a regular file"));
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            warnUnusable(role, path, file.errorString());
            continue;
        }
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (certificates.isEmpty()) {
            warnUnusable(role, path, QStringLiteral("no PEM certificate in it"));
            continue;
        }
        found += certificates;
    }
    return found;
}

} // namespace

void CorvaneClient::initSslConfig(QString certPath, QString keyPath, QString caDir)
{
    sslConfig.setPeerVerifyMode(config->get<bool>("HttpVerifyPeer", false) ? QSslSocket::VerifyPeer
                                                                           : QSslSocket::QueryPeer);

    // The device presents its certificate only when both files open.
    const QString certRole = QStringLiteral("device certificate");
    const QString keyRole = QStringLiteral("device key");
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    const bool certOpen = openDeviceFile(&certFile, certRole);
    const bool keyOpen = openDeviceFile(&keyFile, keyRole);
    if (certOpen && keyOpen) {
        const QSslCertificate certificate(&certFile, QSsl::Pem);
        const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray());
        if (certificate.isNull())
            warnUnusable(certRole, certPath, QStringLiteral("no PEM certificate in it"));
        if (key.isNull())
            warnUnusable(keyRole, keyPath,
                         QStringLiteral("no PEM RSA private key without pass phrase in it"));
        sslConfig.setLocalCertificate(certificate);
        sslConfig.setPrivateKey(key);
    }
    certFile.close();
    keyFile.close();

    QList<QSslCertificate> authorities = loadAuthorities(caDir);
    authorities += loadAuthorities(DevicePaths::resolve(QLatin1String(DevicePaths::kExtraCaDir)));
    sslConfig.setCaCertificates(authorities);
}

void CorvaneClient::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    if (!reply) {
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient recieve reply is nullptr"));
        return;
    }

    QStringList texts;
    QList<QSslError> forgiven;
    for (const QSslError &error : errors) {
        texts.append(error.errorString());
        // A self-signed certificate is not forgiven: with verification on, anyone could
        // present one. A deployment trusts its self-signed server by adding the certificate
        // to the device's trust store. The host-name check has a switch of its own.
        const bool forgivable = error.error() == QSslError::HostNameMismatch &&
                                !config->get<bool>("DeviceSecurityHostnameVerifyEnable", false);
        if (!forgivable)
            continue;
        forgiven.append(error);
        if (warningsOn())
            logger("")->warning(QStringLiteral("CorvaneClient ignore ssl error:%1").arg(error.errorString()));
    }

    if (!config->get<bool>("HttpVerifyPeer", false)) {
        reply->ignoreSslErrors();
        if (warningsOn())
            logger("")->warning(QStringLiteral("CorvaneClient ssl error recieved:%1, and ignore")
                                    .arg(texts.join(QLatin1Char(';'))));
        return;
    }

    reply->ignoreSslErrors(forgiven);
    if (errorsOn())
        logger("")->error(QStringLiteral("CorvaneClient ssl error recieved:%1 for hash:%2")
                              .arg(texts.join(QLatin1Char(';')), replyKey(reply->request())));
}

void CorvaneClient::onEncrypted(QNetworkReply *reply)
{
    if (!reply) {
        if (errorsOn())
            logger("")->error(QStringLiteral("CorvaneClient::onEncrypted: but reply is nullptr"));
        return;
    }
    // The request's time stops running; others under its sequence number keep theirs.
    const unsigned int seq = reply->request().attribute(SeqAttribute).toUInt();
    const auto entry = entryOf(reply, seq);
    if (entry == requests.end())
        return;
    entry->second->deadline = -1;
    armTimer(seq);
}

void CorvaneClient::onAuth(QNetworkReply *, QAuthenticator *)
{
    qDebug() << "Corvane Client Authention error!";
}
