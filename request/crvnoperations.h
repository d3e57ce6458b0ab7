#pragma once

#include "networkrequest.h"

#include <cstddef>
#include <cstring>

// The operations the plug-in serves, in one table. Everything that names an operation
// derives from it: the request and response dispatch tables, the request handlers, the
// command line's names and descriptions, the fuzzers, the simulator's routes, the demo and
// the shell completion (which asks `corvane operations`).
//
// Adding an operation: one row here, its entry in the shipped request configuration, its
// form in embed/operations.cpp, the simulator's route and its sample data.
//
// A row: handler, service area, action, request-configuration entry, entry without "id"
// (empty when "id" does not choose), body, command-line name, description. When the
// second entry is given, a request that has "id" (whatever its value) uses the first
// entry, one without "id" the second; both go under the same request key.
//
// Plain data only: the table needs neither the host framework nor Qt, so that every
// program can include it.
// clang-format off
#define CRVN_OPERATIONS(X) \
    X(OnMsgCrvnGetCallLogsReq, REQ_EVENT_CALL_LOG, OPERATION_GET, "getCallLogs", "", CrvnBody::None, \
      "get-call-logs", "call logs: placed, received, missed (field: type)") \
    X(OnMsgCrvnDelCallLogsReq, REQ_EVENT_CALL_LOG, OPERATION_DELETE, "deleteCallLogs", "", CrvnBody::None, \
      "delete-call-logs", "delete call logs (fields: type, id)") \
    X(OnMsgCrvnGetPersonalReq, REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_GET, "getPersonalContacts", "", \
      CrvnBody::None, "get-personal", "personal directory (field: name)") \
    X(OnMsgCrvnAddPersonalReq, REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_ADD, "addPersonalContact", "", \
      CrvnBody::PersonalContactXml, "add-personal", "add a personal contact (fields: name, number)") \
    X(OnMsgCrvnDelPersonalReq, REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_DELETE, "delPersonalContacts", "", \
      CrvnBody::None, "delete-personal", "delete personal contacts (fields: name, number)") \
    X(OnMsgCrvnGetBussinessReq, REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET, "getBussinessContacts", "", \
      CrvnBody::None, "get-enterprise", "enterprise directory (field: name)") \
    X(OnMsgCrvnGetCommonReq, REQ_EVENT_GROUP_COMMON_DIRECTORY, OPERATION_GET, "getCommonContacts", "", \
      CrvnBody::None, "get-group-common", "group common directory (field: name)") \
    X(OnMsgCrvnGetCustomReq, REQ_EVENT_CUSTOM_DIRECTORY, OPERATION_GET, "getCustomContact", "", \
      CrvnBody::None, "get-custom", "custom directory (field: name)") \
    X(OnMsgCrvnMsgGetInfoReq, REQ_EVENT_VOICE_MESSAGE, OPERATION_SUMMARY, "getMesssageSum", "", \
      CrvnBody::None, "message-summary", "voice messages: new and old counts") \
    X(OnMsgCrvnMsgReadReq, REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ, "markAsRead", "markAllAsRead", \
      CrvnBody::None, "mark-read", "mark one voice message (field: id) or all as read") \
    X(OnMsgCrvnMsgUnreadReq, REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD, "markAsUnread", \
      "markAllAsUnread", CrvnBody::None, "mark-unread", "mark one voice message (field: id) or all as unread") \
    X(OnMsgCrvnGetMsgReq, REQ_EVENT_VOICE_MESSAGE, OPERATION_GET, "getMesssageList", "", CrvnBody::None, \
      "get-messages", "list voice messages") \
    X(OnMsgCrvnDelMsgReq, REQ_EVENT_VOICE_MESSAGE, OPERATION_DELETE, "messageDelete", "", CrvnBody::None, \
      "delete-messages", "delete a voice message (field: id)") \
    X(OnMsgCrvnGetCallsReq, REQ_EVENT_CALLS, OPERATION_GET, "getCalls", "", CrvnBody::None, "get-calls", \
      "list calls") \
    X(OnMsgCrvnParkCallsReq, REQ_EVENT_CALLS, OPERATION_PARK, "getParkCalls", "", CrvnBody::None, \
      "park-call", "park a call (field: id)") \
    X(OnMsgCrvnRetrieveCallsReq, REQ_EVENT_CALLS, OPERATION_RETRIEVE, "getRetrieveCalls", "", \
      CrvnBody::None, "retrieve-call", "retrieve a parked call (field: id)")
// clang-format on

// What a request carries besides what the request configuration gives it.
enum class CrvnBody
{
    None,
    PersonalContactXml, // the new contact as XML (request/personalcontactxml.h)
};

struct CrvnOperation
{
    const char *handler; // the handler's name, also its debug line
    ReqEvent event;
    Operation operation;
    const char *requestName;    // the request-configuration entry ("id" present, when it chooses)
    const char *requestNameAll; // the entry for a request without "id"; empty when "id" does not choose
    CrvnBody body;
    const char *command; // the command-line name
    const char *description;

    bool idChooses() const { return requestNameAll[0] != '\0'; }
    const char *requestNameFor(bool hasId) const
    {
        return idChooses() && !hasId ? requestNameAll : requestName;
    }
};

// The index of each row, by its handler's name (CrvnOperationId::OnMsgCrvnGetCallLogsReq).
enum class CrvnOperationId : std::size_t
{
#define CRVN_OPERATION_ID(handler, ...) handler,
    CRVN_OPERATIONS(CRVN_OPERATION_ID)
#undef CRVN_OPERATION_ID
};

inline constexpr CrvnOperation kCrvnOperations[] = {
#define CRVN_OPERATION_ROW(handler, event, operation, name, nameAll, body, command, description)             \
    {#handler, event, operation, name, nameAll, body, command, description},
    CRVN_OPERATIONS(CRVN_OPERATION_ROW)
#undef CRVN_OPERATION_ROW
};

inline constexpr std::size_t kCrvnOperationCount = sizeof(kCrvnOperations) / sizeof(kCrvnOperations[0]);

inline const CrvnOperation &crvnOperation(CrvnOperationId id)
{
    return kCrvnOperations[static_cast<std::size_t>(id)];
}

// The key of a cancel request; its argument list names the sequence number to cancel.
inline constexpr char kCrvnCancelKey[] = "CrvnCancel";

// Null when no row has that command-line name, or that request-configuration entry.
inline const CrvnOperation *findCrvnOperationByCommand(const char *command)
{
    for (const CrvnOperation &row : kCrvnOperations) {
        if (std::strcmp(row.command, command) == 0)
            return &row;
    }
    return nullptr;
}

inline const CrvnOperation *findCrvnOperationByRequestName(const char *requestName)
{
    for (const CrvnOperation &row : kCrvnOperations) {
        if (std::strcmp(row.requestName, requestName) == 0 ||
            std::strcmp(row.requestNameAll, requestName) == 0)
            return &row;
    }
    return nullptr;
}
