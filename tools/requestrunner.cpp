/*
 * Sends one request through the host's singleton request and response handlers and blocks in a
 * local event loop. The loop ends on the matching response or on a deadline. A second timer can
 * send a cancel carrying the same sequence number while the wait goes on.
 */
#include "requestrunner.h"

#include "factory.h"
#include "httphandler.h"
#include "operations.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QTimer>
#include <QVariant>

RequestRunner::Outcome RequestRunner::run(const std::string &requestKey, const QJsonObject &request,
                                          quint32 seq, int cancelAfterMs, int waitMs)
{
    Outcome outcome;
    // Replies are announced under the request key prefixed with "rsp": a request key "get" waits
    // for "rspget".
    const QString replyKey = QStringLiteral("rsp") + QString::fromStdString(requestKey);
    HttpReqHandler *requests = factory::getInstance<HttpReqHandler>();
    HttpRspHandler *responses = factory::getInstance<HttpRspHandler>();
    QElapsedTimer clock;
    clock.start();

    QEventLoop loop;
    bool answered = false;
    // Connected before dispatching, and direct, so a response emitted inside dispatch is caught at
    // once; answered then skips the loop.
    const auto connection = QObject::connect(
        responses, &HttpRspHandler::response, &loop,
        [&](const QString &key, const NetWorkResponse &response) {
            // The answered guard keeps only the first matching record.
            if (answered || key != replyKey || response.seq != seq)
                return;
            answered = true;
            outcome.response = response;
            loop.quit();
        },
        Qt::DirectConnection);

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer cancel;
    cancel.setSingleShot(true);
    // The cancel does not quit the loop: the wait goes on for the cancelled request's record or
    // the deadline.
    QObject::connect(&cancel, &QTimer::timeout, &loop, [requests, seq]() {
        requests->dispatch(kCancelKey, QJsonObject(), QList<QVariant>{QVariant::fromValue(seq)});
    });

    if (!requests->dispatch(requestKey, request, QList<QVariant>{QVariant::fromValue(seq)})) {
        QObject::disconnect(connection);
        outcome.kind = Outcome::Kind::NoHandler;
        outcome.elapsedUs = clock.nsecsElapsed() / 1000;
        return outcome;
    }
    if (!answered) {
        deadline.start(waitMs);
        if (cancelAfterMs >= 0)
            cancel.start(cancelAfterMs);
        loop.exec();
    }
    QObject::disconnect(connection);
    outcome.kind = answered ? Outcome::Kind::Answered : Outcome::Kind::TimedOut;
    outcome.elapsedUs = clock.nsecsElapsed() / 1000;
    return outcome;
}
