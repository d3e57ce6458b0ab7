#pragma once

// Records the transport's reply messages as HttpRspHandler receives them: enters a
// recording function under each watched reply key ("rsp" + request key) and takes it
// out again when destroyed. Keys that already have a handler are left alone; their
// answers are still seen through HttpRspHandler::response.

#include "networkresponse.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>
#include <vector>

namespace corvanetest {

class ReplyRecorder : public QObject
{
public:
    struct Reply
    {
        QString key;
        QList<QVariant> args; // as sent: seq, status, body
    };
    struct Response
    {
        QString key;
        NetWorkResponse response;
    };

    explicit ReplyRecorder(const QStringList &replyKeys = QStringList());
    ~ReplyRecorder() override;

    void watch(const QString &replyKey);

    // Reply messages that reached a recording function, in order.
    QList<Reply> replies() const { return m_replies; }
    // Every response record HttpRspHandler emitted, in order.
    QList<Response> responses() const { return m_responses; }
    int count() const { return m_responses.size(); }
    void clear();

private:
    std::vector<std::string> m_added;
    QList<Reply> m_replies;
    QList<Response> m_responses;
};

} // namespace corvanetest
