#pragma once

#include <string>

enum ServerType : int
{
    SERVER_TYPE_NONE = 0,
    SERVER_TYPE_CRVN = 2,
};

// The service area of a request.
enum ReqEvent : int
{
    REQ_EVENT_NONE = 0,
    REQ_EVENT_VOICE_MESSAGE = 3,
    REQ_EVENT_CALL_LOG = 4,
    REQ_EVENT_PERSONAL_DIRECTORY = 5,
    REQ_EVENT_ENTERPRISE_DIRECTORY = 8,
    REQ_EVENT_GROUP_COMMON_DIRECTORY = 17,
    REQ_EVENT_CUSTOM_DIRECTORY = 18,
    REQ_EVENT_CALLS = 19,
};

// The action on a service area.
enum Operation : int
{
    OPERATION_GET = 0,
    OPERATION_DELETE = 1,
    OPERATION_ADD = 2,
    OPERATION_MARK_READ = 4,
    OPERATION_MARK_UNREAD = 5,
    OPERATION_SUMMARY = 8,
    OPERATION_PARK = 11,
    OPERATION_RETRIEVE = 12,
};

class NetWorkRequest
{
public:
    // The dispatch key of one kind of request; equal triples give equal keys.
    static std::string genHash(ServerType server, ReqEvent event, Operation operation);
};
