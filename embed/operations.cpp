/*
 * Builds the operation table once, from the plug-in's operation rows, and pairs each row with the
 * request forms found by name in a fixed list of shipped forms. A row whose id chooses between one
 * message and all of them gets a second form for its "all" entry. The lookups scan that static
 * table linearly and return pointers into it. Those pointers stay valid for the rest of the
 * process, because the table is built on first use and never changed. formFor() then picks which
 * of an operation's forms a given request is sent under.
 */
#include "operations.h"

#include <QRegularExpression>

const std::string kCancelKey = kCrvnCancelKey;

namespace {

// Every shipped path starts here, so every path carries the {userid} placeholder that
// neededMembers() leaves out.
const QString kUserPath = QStringLiteral("/ovq-actions/v2.0/user/{userid}");

RequestForm form(const char *requestName, const char *method, const char *path, const QStringList &members)
{
    return RequestForm{QString::fromLatin1(requestName), QString::fromLatin1(method),
                       kUserPath + QString::fromLatin1(path), members};
}

} // namespace

QStringList RequestForm::neededMembers() const
{
    // Captures the text between one pair of braces that holds no other brace. For
    // "/ovq-actions/v2.0/user/{userid}/voicemessaging/messages/{id}/markAsRead" the captures are
    // "userid" and "id", so the result is ["id"]. A placeholder named twice is listed twice.
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]+)\\}"));
    QStringList needed;
    auto matches = placeholder.globalMatch(path);
    while (matches.hasNext()) {
        const QString member = matches.next().captured(1);
        if (member != QLatin1String("userid") && member != QLatin1String("version"))
            needed.append(member);
    }
    return needed;
}

const RequestForm &OperationInfo::formFor(const QJsonObject &request) const
{
    // Only the presence of the key counts. An operation with a single form ignores the request and
    // always gets that form.
    if (forms.size() > 1 && !request.contains(QStringLiteral("id")))
        return forms.at(1);
    return forms.first();
}

namespace {

// The entry each request name has in the shipped request configuration: its method,
// path and the request members it reads (tests/embed checks them against the file).
const QList<RequestForm> &shippedForms()
{
    const QString id = QStringLiteral("id");
    const QString name = QStringLiteral("name");
    const QString number = QStringLiteral("number");
    const QString type = QStringLiteral("type");
    // Built on the first call only; the local strings above are copied into it then. Entry names
    // must match the rows' requestName exactly, spelling included, because shippedForm() compares
    // them character for character.
    static const QList<RequestForm> forms{
        form("getCallLogs", "GET", "/directories/CallLogs", {type}),
        form("deleteCallLogs", "DELETE", "/directories/CallLogs", {type, id}),
        form("getPersonalContacts", "GET", "/directories/Personal", {name}),
        form("addPersonalContact", "POST", "/directories/Personal", {name, number}),
        form("delPersonalContacts", "DELETE", "/directories/Personal", {name, number}),
        form("getBussinessContacts", "GET", "/directories/Enterprise", {name}),
        form("getCommonContacts", "GET", "/directories/GroupCommon", {name}),
        form("getCustomContact", "GET", "/directories/CustomContact", {name}),
        form("getMesssageSum", "GET", "/voicemessaging/summary", {}),
        form("markAsRead", "PUT", "/voicemessaging/messages/{id}/markAsRead", {id}),
        form("markAllAsRead", "PUT", "/voicemessaging/markAllAsRead", {}),
        form("markAsUnread", "PUT", "/voicemessaging/messages/{id}/markAsUnread", {id}),
        form("markAllAsUnread", "PUT", "/voicemessaging/markAllAsUnread", {}),
        form("getMesssageList", "GET", "/voicemessaging/messages", {}),
        form("messageDelete", "DELETE", "/voicemessaging/messages/{id}", {id}),
        form("getCalls", "GET", "/calls", {}),
        form("getParkCalls", "PUT", "/calls/{id}/park", {id}),
        form("getRetrieveCalls", "PUT", "/calls/{id}/retrieve", {id}),
    };
    return forms;
}

RequestForm shippedForm(const char *requestName)
{
    for (const RequestForm &candidate : shippedForms()) {
        // Case-sensitive, and the first entry with that name wins.
        if (candidate.requestName == QLatin1String(requestName))
            return candidate;
    }
    // An operation without a shipped form still has its entry name; tests/embed fails on it.
    return RequestForm{QString::fromLatin1(requestName), QString(), QString(), {}};
}

} // namespace

const QList<OperationInfo> &operationTable()
{
    // The lambda runs once, on first use, and table order follows the rows of kCrvnOperations.
    // Each operation holds one form, or two when idChooses() is true.
    static const QList<OperationInfo> table = [] {
        QList<OperationInfo> operations;
        for (const CrvnOperation &row : kCrvnOperations) {
            QList<RequestForm> forms{shippedForm(row.requestName)};
            if (row.idChooses())
                forms.append(shippedForm(row.requestNameAll));
            operations.append(OperationInfo{QString::fromLatin1(row.command), row.event, row.operation,
                                            QString::fromLatin1(row.description), forms});
        }
        return operations;
    }();
    return table;
}

const OperationInfo *findOperation(const QString &name)
{
    // The returned pointer refers into the static table and stays valid for the rest of the
    // process. With duplicate names, the first one is returned.
    for (const OperationInfo &info : operationTable()) {
        if (info.name == name)
            return &info;
    }
    return nullptr;
}

const RequestForm *findRequestForm(const QString &requestName)
{
    // Searches the second forms as well, so an "all" entry name finds its form. The first match in
    // table order wins.
    for (const OperationInfo &info : operationTable()) {
        for (const RequestForm &entry : info.forms) {
            if (entry.requestName == requestName)
                return &entry;
        }
    }
    return nullptr;
}
