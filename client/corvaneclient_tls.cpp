#include "corvaneclient.h"

#include "corvaneclient_p.h"
#include "settingskeys.h"

#include "configmgr.h"
#include "devicepaths.h"
#include "logcategories.h"
#include "tlsfiles.h"

#include <QDebug>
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

// Every certificate of the trust-store entries below `dir`; each "*.pem" entry that
// cannot be used gives one warning.
QList<QSslCertificate> loadAuthorities(const QString &dir)
{
    QList<QSslCertificate> found;
    for (const TrustStoreEntry &entry : listTrustStore(dir)) {
        if (entry.pem && !entry.skipped.isEmpty())
            warnUnusable(QStringLiteral("trust store file"), entry.path, entry.skipped);
        found += entry.certificates;
    }
    return found;
}

} // namespace

const QSslConfiguration &CorvaneClient::sslConfiguration()
{
    if (!sslConfig)
        initSslConfig(DevicePaths::resolve(QLatin1String(DevicePaths::kDeviceCert)),
                      DevicePaths::resolve(QLatin1String(DevicePaths::kDeviceKey)),
                      DevicePaths::resolve(QLatin1String(DevicePaths::kMakerCaDir)));
    return *sslConfig;
}

void CorvaneClient::initSslConfig(QString certPath, QString keyPath, QString caDir)
{
    sslConfig.emplace();
    sslConfig->setPeerVerifyMode(config->get<bool>(SettingsKeys::kVerifyPeer, false) ? QSslSocket::VerifyPeer
                                                                                     : QSslSocket::QueryPeer);

    // The device presents its certificate only when both files can be read. A missing
    // one is not reported: a device without a client certificate is a normal set-up.
    const DeviceCredentials device = readDeviceCredentials(certPath, keyPath);
    if (device.certificatePresent && !device.certificateProblem.isEmpty())
        warnUnusable(QStringLiteral("device certificate"), certPath, device.certificateProblem);
    if (device.keyPresent && !device.keyProblem.isEmpty())
        warnUnusable(QStringLiteral("device key"), keyPath, device.keyProblem);
    if (device.used) {
        sslConfig->setLocalCertificate(device.certificate);
        sslConfig->setPrivateKey(device.key);
    }

    QList<QSslCertificate> authorities = loadAuthorities(caDir);
    authorities += loadAuthorities(DevicePaths::resolve(QLatin1String(DevicePaths::kExtraCaDir)));
    sslConfig->setCaCertificates(authorities);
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
                                !config->get<bool>(SettingsKeys::kVerifyHostName, false);
        if (!forgivable)
            continue;
        forgiven.append(error);
        if (warningsOn())
            logger("")->warning(QStringLiteral("CorvaneClient ignore ssl error:%1").arg(error.errorString()));
    }

    if (!config->get<bool>(SettingsKeys::kVerifyPeer, false)) {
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
    qCDebug(corvaneClientLog) << "Corvane Client Authention error!";
}
