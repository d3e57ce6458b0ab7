/*
 * Issues requests through a QNetworkAccessManager it owns, and keeps a map from sequence number to
 * running reply so that cancel can abort a reply. Each request is copied from the template set by
 * setRequest and tagged with its sequence number in the User attribute. The manager's finished
 * signal leads to onFinished, which reads the tag back, drops the map entry and reports the status
 * and body size through finish.
 */
#include "plainside.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

PlainSide::PlainSide() : m_manager(std::make_unique<QNetworkAccessManager>())
{
    QObject::connect(m_manager.get(), &QNetworkAccessManager::finished, m_manager.get(),
                     [this](QNetworkReply *reply) { onFinished(reply); });
}

PlainSide::~PlainSide()
{
    // Running replies belong to the manager and go with it.
    m_running.clear();
    m_manager.reset();
}

void PlainSide::setRequest(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    m_url = url;
    m_template = QNetworkRequest(url);
    for (const auto &header : headers)
        m_template.setRawHeader(header.first, header.second);
    // Manual cookie saving keeps answers from storing cookies, so every request goes out the same
    // way.
    m_template.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (url.scheme() == QLatin1String("https")) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::QueryPeer);
        m_template.setSslConfiguration(tls);
    }
}

void PlainSide::issue(quint32 seq)
{
    QNetworkRequest request(m_template);
    request.setAttribute(QNetworkRequest::User, seq);
    // A GET while no body is set, otherwise a POST of that body.
    QNetworkReply *reply = m_body.isEmpty() ? m_manager->get(request) : m_manager->post(request, m_body);
    m_running.emplace(seq, reply);
}

void PlainSide::cancel(quint32 seq)
{
    const auto it = m_running.find(seq);
    if (it == m_running.end())
        return;
    QNetworkReply *reply = it->second;
    // The entry is erased before abort because abort emits finished at once, and onFinished then
    // finds nothing left to erase.
    m_running.erase(it);
    reply->abort(); // finishes at once, inside this call
}

void PlainSide::onFinished(QNetworkReply *reply)
{
    const quint32 seq = reply->request().attribute(QNetworkRequest::User).toUInt();
    m_running.erase(seq);
    int status = 200;
    QByteArray body;
    if (reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError) {
        // Status 4 marks a cancelled or timed-out reply, reported with body size 0.
        status = 4; // an aborted reply has nothing to read
    } else {
        body = reply->readAll();
        if (reply->error() != QNetworkReply::NoError)
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    reply->deleteLater();
    finish(seq, status, body.size());
}
