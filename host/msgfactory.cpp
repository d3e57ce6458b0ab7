/*
 * Routes a message by target: one starting with "rsp" is posted, target and arguments moved along,
 * to the HttpRspHandler singleton's onReplyMessage on a later event-loop turn. Any other target is
 * logged and dropped.
 */
#include "msgfactory.h"

#include "factory.h"
#include "httphandler.h"
#include "tavlogger.h"

#include <QMetaObject>

void MsgFactory::sendMsg(MsgObj &&msg, std::string extra)
{
    Q_UNUSED(extra)
    if (msg.target.rfind("rsp", 0) != 0) {
        if (logger("")->errorsOn())
            logger("")->error(QStringLiteral("MsgFactory::sendMsg: no route for target \"%1\"")
                                  .arg(QString::fromStdString(msg.target)));
        return;
    }
    HttpRspHandler *handler = factory::getInstance<HttpRspHandler>();
    QMetaObject::invokeMethod(
        handler,
        [handler, target = std::move(msg.target), args = std::move(msg.args)]() {
            handler->onReplyMessage(target, args);
        },
        Qt::QueuedConnection);
}
