#pragma once

#include "requestside.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <memory>
#include <unordered_map>

class QNetworkAccessManager;
class QNetworkReply;

// The obvious alternative: the application calls QNetworkAccessManager itself, keeps
// its own table of running replies to cancel them, and reads each answer's body.
class PlainSide : public RequestSide
{
public:
    PlainSide();
    ~PlainSide() override;

    // The URL and raw headers of every request (the plug-in's, when it could be seen).
    // An HTTPS URL is verified as the plug-in verifies by default (the peer is queried, not
    // checked).
    void setRequest(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers);
    // Requests may use HTTP/2 from now on (HTTPS; after setRequest()).
    void allowHttp2() { m_template.setAttribute(QNetworkRequest::Http2AllowedAttribute, true); }
    // Requests are POSTs of `body` from now on (GETs while it is empty).
    void setBody(const QByteArray &body) { m_body = body; }
    const QUrl &url() const { return m_url; }

    QString name() const override { return QStringLiteral("plain"); }
    void issue(quint32 seq) override;
    void cancel(quint32 seq) override;
    std::size_t pending() const override { return m_running.size(); }

private:
    void onFinished(QNetworkReply *reply);

    std::unique_ptr<QNetworkAccessManager> m_manager;
    QUrl m_url;
    QNetworkRequest m_template;
    QByteArray m_body;
    std::unordered_map<quint32, QNetworkReply *> m_running;
};
