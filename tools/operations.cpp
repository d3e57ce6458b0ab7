/*
 * Lists the operations the command line offers: each has its name, its request event and
 * operation, and a one-line description. The table is a function-local static built on the first
 * call, so the pointers findOperation returns stay valid for the rest of the program.
 * findOperation does an exact, case-sensitive scan in table order. Each event and operation pair
 * appears once, so each name leads to its own request key.
 */
#include "operations.h"

// Request key of a cancel request, kept apart from the keys generated per operation.
const std::string kCancelKey = "CrvnCancel";

const QList<OperationInfo> &operationTable()
{
    // The order here is the order of the listing; several names share an event and differ only in
    // their operation.
    static const QList<OperationInfo> table{
        {QStringLiteral("get-call-logs"), REQ_EVENT_CALL_LOG, OPERATION_GET,
         QStringLiteral("call logs: placed, received, missed (field: type)")},
        {QStringLiteral("delete-call-logs"), REQ_EVENT_CALL_LOG, OPERATION_DELETE,
         QStringLiteral("delete call logs (fields: type, id)")},
        {QStringLiteral("get-personal"), REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_GET,
         QStringLiteral("personal directory (field: name)")},
        {QStringLiteral("add-personal"), REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_ADD,
         QStringLiteral("add a personal contact (fields: name, number)")},
        {QStringLiteral("delete-personal"), REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_DELETE,
         QStringLiteral("delete personal contacts (fields: name, number)")},
        {QStringLiteral("get-enterprise"), REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET,
         QStringLiteral("enterprise directory (field: name)")},
        {QStringLiteral("get-group-common"), REQ_EVENT_GROUP_COMMON_DIRECTORY, OPERATION_GET,
         QStringLiteral("group common directory (field: name)")},
        {QStringLiteral("get-custom"), REQ_EVENT_CUSTOM_DIRECTORY, OPERATION_GET,
         QStringLiteral("custom directory (field: name)")},
        {QStringLiteral("message-summary"), REQ_EVENT_VOICE_MESSAGE, OPERATION_SUMMARY,
         QStringLiteral("voice messages: new and old counts")},
        {QStringLiteral("mark-read"), REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ,
         QStringLiteral("mark one voice message (field: id) or all as read")},
        {QStringLiteral("mark-unread"), REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD,
         QStringLiteral("mark one voice message (field: id) or all as unread")},
        {QStringLiteral("get-messages"), REQ_EVENT_VOICE_MESSAGE, OPERATION_GET,
         QStringLiteral("list voice messages")},
        {QStringLiteral("delete-messages"), REQ_EVENT_VOICE_MESSAGE, OPERATION_DELETE,
         QStringLiteral("delete a voice message (field: id)")},
        {QStringLiteral("get-calls"), REQ_EVENT_CALLS, OPERATION_GET, QStringLiteral("list calls")},
        {QStringLiteral("park-call"), REQ_EVENT_CALLS, OPERATION_PARK,
         QStringLiteral("park a call (field: id)")},
        {QStringLiteral("retrieve-call"), REQ_EVENT_CALLS, OPERATION_RETRIEVE,
         QStringLiteral("retrieve a parked call (field: id)")},
    };
    return table;
}

const OperationInfo *findOperation(const QString &name)
{
    for (const OperationInfo &info : operationTable()) {
        // Exact comparison; the first entry with the name wins.
        if (info.name == name)
            return &info;
    }
    return nullptr;
}
