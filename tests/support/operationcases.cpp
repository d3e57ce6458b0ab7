/*
 * Builds the parametrised operation cases by walking the operation table and each operation's
 * request forms. Every member that a form reads is filled from a fixed sample map, with "x" for
 * members the map lacks. Each case gets the operation's request key and a label naming the
 * operation and the form.
 */
#include "operationcases.h"

#include "operations.h"

#include <QMap>

namespace corvanetest {

QList<OperationCase> operations()
{
    static const QMap<QString, QString> samples{
        {QStringLiteral("id"), QStringLiteral("m1")},
        {QStringLiteral("name"), QStringLiteral("Bo")},
        {QStringLiteral("number"), QStringLiteral("100")},
        {QStringLiteral("type"), QStringLiteral("missed")},
    };
    QList<OperationCase> cases;
    for (const OperationInfo &info : operationTable()) {
        for (const RequestForm &form : info.forms) {
            QJsonObject members;
            for (const QString &member : form.members)
                members.insert(member, samples.value(member, QStringLiteral("x")));
            cases.append(OperationCase{info.requestKey(),
                                       QStringLiteral("%1 (%2)").arg(info.name, form.requestName), members});
        }
    }
    return cases;
}

std::string requestKey(ReqEvent event, Operation operation)
{
    // The server type is fixed to SERVER_TYPE_CRVN, so only the event and the operation vary.
    return NetWorkRequest::genHash(SERVER_TYPE_CRVN, event, operation);
}

} // namespace corvanetest
