#include "httphandler.h"

#include "factory.h"
#include "tavlogger.h"

#include <QMetaMethod>
#include <QMetaObject>

#include <cmath>
#include <limits>

namespace {

// A floating-point argument that is not a whole number; the integer conversions round it.
bool hasFraction(const QVariant &value)
{
    const int type = value.userType();
    if (type != QMetaType::Double && type != QMetaType::Float)
        return false;
    const double number = value.toDouble();
    return !std::isfinite(number) || std::trunc(number) != number;
}

} // namespace

HttpReqHandler::HttpReqHandler()
{
    // Records cross queued connections to the transport by name.
    qRegisterMetaType<HttpMessage>("HttpMessage");
}

bool HttpReqHandler::dispatch(const std::string &key, const QJsonObject &request, const QList<QVariant> &args)
{
    const QString keyText = QString::fromStdString(key);
    // The sequence number must be a whole number from 0 to 2^32 - 1: a negative, oversized
    // or fractional one would silently name another request (1.5 converts to 2).
    bool seqOk = false;
    const qlonglong wide = args.isEmpty() ? -1 : args.first().toLongLong(&seqOk);
    seqOk = seqOk && wide >= 0 && wide <= qlonglong(std::numeric_limits<unsigned int>::max()) &&
            !hasFraction(args.first());
    const unsigned int seq = seqOk ? static_cast<unsigned int>(wide) : 0;
    if (!seqOk) {
        if (logger("")->errorsOn())
            logger("")->error(
                QStringLiteral("HttpReqHandler::dispatch: request \"%1\" refused: the first argument "
                               "must be the sequence number")
                    .arg(keyText));
        return false;
    }
    const auto handler = requestTable.find(key);
    if (handler == requestTable.end()) {
        if (logger("")->errorsOn())
            logger("")->error(
                QStringLiteral("HttpReqHandler::dispatch: no handler for request \"%1\", seq:%2")
                    .arg(keyText, QString::number(seq)));
        return false;
    }
    // Copy the callable: a handler may change the table while it runs.
    const RequestFn fn = handler->second;
    const HttpMessage msg = fn(request, args);
    if (msg.valid) {
        static const QMetaMethod sendSignal = QMetaMethod::fromSignal(&HttpReqHandler::sendHttpMsg);
        if (isSignalConnected(sendSignal)) {
            emit sendHttpMsg(msg);
            return true;
        }
        // No client (plug-in not started, disabled, or no server configured): the
        // record would go nowhere, so the requester is answered as refused.
        if (logger("")->errorsOn())
            logger("")->error(
                QStringLiteral("HttpReqHandler::dispatch: no client to send request \"%1\", seq:%2")
                    .arg(keyText, QString::number(seq)));
    }
    // A refused request still gets its one answer, where a reply route exists.
    factory::getInstance<HttpRspHandler>()->onRefused("rsp" + key, seq);
    return true;
}

HttpRspHandler::HttpRspHandler()
{
    qRegisterMetaType<NetWorkResponse>("NetWorkResponse");
}

void HttpRspHandler::onReplyMessage(const std::string &key, const QList<QVariant> &args)
{
    const QString keyText = QString::fromStdString(key);
    if (args.size() < 3) {
        if (logger("")->errorsOn())
            logger("")->error(
                QStringLiteral("HttpRspHandler: reply for \"%1\" refused: %2 arguments, 3 expected")
                    .arg(keyText, QString::number(args.size())));
        return;
    }
    const auto handler = responseTable.find(key);
    if (handler == responseTable.end()) {
        if (logger("")->errorsOn())
            logger("")->error(QStringLiteral("HttpRspHandler: no response handler for \"%1\", seq:%2")
                                  .arg(keyText, args.first().toString()));
        return;
    }
    const ResponseFn fn = handler->second;
    emit response(keyText, fn(args));
}

void HttpRspHandler::onRefused(const std::string &key, unsigned int seq)
{
    if (!responseTable.count(key))
        return;
    // Queued like every reply message, so a requester is never re-entered from its own send.
    QMetaObject::invokeMethod(
        this,
        [this, key, seq]() {
            const auto handler = responseTable.find(key);
            if (handler == responseTable.end())
                return;
            // The response translator makes the record from a reply with status 0 and no
            // body, as for a request that failed on the way; nothing was sent, which the
            // record says with `valid` false.
            const ResponseFn fn = handler->second;
            NetWorkResponse refused = fn({QVariant(seq), QVariant(0), QVariant(QString())});
            refused.valid = false;
            emit response(QString::fromStdString(key), refused);
        },
        Qt::QueuedConnection);
}
