#include "corvaneclient.h"

#include "corvaneclient_p.h"

#include "configmgr.h"
#include "devicepaths.h"

#include <QDebug>
#include <QFile>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslKey>

using namespace corvaneclient;

void CorvaneClient::initSslConfig(QString certPath, QString keyPath, QString caDir)
{
    sslConfig.setPeerVerifyMode(config->get<bool>("HttpVerifyPeer", false) ? QSslSocket::VerifyPeer
                                                                           : QSslSocket::QueryPeer);

    // The device presents its certificate only when both files open.
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (certFile.exists() && certFile.open(QIODevice::ReadOnly) && keyFile.exists() &&
        keyFile.open(QIODevice::ReadOnly)) {
        sslConfig.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        sslConfig.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray()));
    }
    certFile.close();
    keyFile.close();

    QList<QSslCertificate> authorities = QSslCertificate::fromPath(caDir + QStringLiteral("*.pem"), QSsl::Pem,
                                                                   QSslCertificate::PatternSyntax::Wildcard);
    authorities +=
        QSslCertificate::fromPath(DevicePaths::resolve(QStringLiteral("/etc/trust_store/ext/*.pem")),
                                  QSsl::Pem, QSslCertificate::PatternSyntax::Wildcard);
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
    entry->second.deadline = -1;
    armTimer(seq);
}

void CorvaneClient::onAuth(QNetworkReply *, QAuthenticator *)
{
    qDebug() << "Corvane Client Authention error!";
}
