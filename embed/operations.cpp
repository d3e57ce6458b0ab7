#include "operations.h"

#include <QRegularExpression>

const std::string kCancelKey = "CrvnCancel";

namespace {

const QString kUserPath = QStringLiteral("/ovq-actions/v2.0/user/{userid}");

RequestForm form(const char *requestName, const char *method, const char *path, const QStringList &members)
{
    return RequestForm{QString::fromLatin1(requestName), QString::fromLatin1(method),
                       kUserPath + QString::fromLatin1(path), members};
}

} // namespace

QStringList RequestForm::neededMembers() const
{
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
    if (forms.size() > 1 && !request.contains(QStringLiteral("id")))
        return forms.at(1);
    return forms.first();
}

const QList<OperationInfo> &operationTable()
{
    const QString id = QStringLiteral("id");
    const QString name = QStringLiteral("name");
    const QString number = QStringLiteral("number");
    const QString type = QStringLiteral("type");
    static const QList<OperationInfo> table{
        {QStringLiteral("get-call-logs"),
         REQ_EVENT_CALL_LOG,
         OPERATION_GET,
         QStringLiteral("call logs: placed, received, missed (field: type)"),
         {form("getCallLogs", "GET", "/directories/CallLogs", {type})}},
        {QStringLiteral("delete-call-logs"),
         REQ_EVENT_CALL_LOG,
         OPERATION_DELETE,
         QStringLiteral("delete call logs (fields: type, id)"),
         {form("deleteCallLogs", "DELETE", "/directories/CallLogs", {type, id})}},
        {QStringLiteral("get-personal"),
         REQ_EVENT_PERSONAL_DIRECTORY,
         OPERATION_GET,
         QStringLiteral("personal directory (field: name)"),
         {form("getPersonalContacts", "GET", "/directories/Personal", {name})}},
        {QStringLiteral("add-personal"),
         REQ_EVENT_PERSONAL_DIRECTORY,
         OPERATION_ADD,
         QStringLiteral("add a personal contact (fields: name, number)"),
         {form("addPersonalContact", "POST", "/directories/Personal", {name, number})}},
        {QStringLiteral("delete-personal"),
         REQ_EVENT_PERSONAL_DIRECTORY,
         OPERATION_DELETE,
         QStringLiteral("delete personal contacts (fields: name, number)"),
         {form("delPersonalContacts", "DELETE", "/directories/Personal", {name, number})}},
        {QStringLiteral("get-enterprise"),
         REQ_EVENT_ENTERPRISE_DIRECTORY,
         OPERATION_GET,
         QStringLiteral("enterprise directory (field: name)"),
         {form("getBussinessContacts", "GET", "/directories/Enterprise", {name})}},
        {QStringLiteral("get-group-common"),
         REQ_EVENT_GROUP_COMMON_DIRECTORY,
         OPERATION_GET,
         QStringLiteral("group common directory (field: name)"),
         {form("getCommonContacts", "GET", "/directories/GroupCommon", {name})}},
        {QStringLiteral("get-custom"),
         REQ_EVENT_CUSTOM_DIRECTORY,
         OPERATION_GET,
         QStringLiteral("custom directory (field: name)"),
         {form("getCustomContact", "GET", "/directories/CustomContact", {name})}},
        {QStringLiteral("message-summary"),
         REQ_EVENT_VOICE_MESSAGE,
         OPERATION_SUMMARY,
         QStringLiteral("voice messages: new and old counts"),
         {form("getMesssageSum", "GET", "/voicemessaging/summary", {})}},
        {QStringLiteral("mark-read"),
         REQ_EVENT_VOICE_MESSAGE,
         OPERATION_MARK_READ,
         QStringLiteral("mark one voice message (field: id) or all as read"),
         {form("markAsRead", "PUT", "/voicemessaging/messages/{id}/markAsRead", {id}),
          form("markAllAsRead", "PUT", "/voicemessaging/markAllAsRead", {})}},
        {QStringLiteral("mark-unread"),
         REQ_EVENT_VOICE_MESSAGE,
         OPERATION_MARK_UNREAD,
         QStringLiteral("mark one voice message (field: id) or all as unread"),
         {form("markAsUnread", "PUT", "/voicemessaging/messages/{id}/markAsUnread", {id}),
          form("markAllAsUnread", "PUT", "/voicemessaging/markAllAsUnread", {})}},
        {QStringLiteral("get-messages"),
         REQ_EVENT_VOICE_MESSAGE,
         OPERATION_GET,
         QStringLiteral("list voice messages"),
         {form("getMesssageList", "GET", "/voicemessaging/messages", {})}},
        {QStringLiteral("delete-messages"),
         REQ_EVENT_VOICE_MESSAGE,
         OPERATION_DELETE,
         QStringLiteral("delete a voice message (field: id)"),
         {form("messageDelete", "DELETE", "/voicemessaging/messages/{id}", {id})}},
        {QStringLiteral("get-calls"),
         REQ_EVENT_CALLS,
         OPERATION_GET,
         QStringLiteral("list calls"),
         {form("getCalls", "GET", "/calls", {})}},
        {QStringLiteral("park-call"),
         REQ_EVENT_CALLS,
         OPERATION_PARK,
         QStringLiteral("park a call (field: id)"),
         {form("getParkCalls", "PUT", "/calls/{id}/park", {id})}},
        {QStringLiteral("retrieve-call"),
         REQ_EVENT_CALLS,
         OPERATION_RETRIEVE,
         QStringLiteral("retrieve a parked call (field: id)"),
         {form("getRetrieveCalls", "PUT", "/calls/{id}/retrieve", {id})}},
    };
    return table;
}

const OperationInfo *findOperation(const QString &name)
{
    for (const OperationInfo &info : operationTable()) {
        if (info.name == name)
            return &info;
    }
    return nullptr;
}

const RequestForm *findRequestForm(const QString &requestName)
{
    for (const OperationInfo &info : operationTable()) {
        for (const RequestForm &entry : info.forms) {
            if (entry.requestName == requestName)
                return &entry;
        }
    }
    return nullptr;
}
