#pragma once

#include "msgobj.h"

#include <string>

// The host's routing of messages between applications. Delivery is queued through
// the event loop of the receiving handler's thread, as between processes.
class MsgFactory
{
public:
    // Targets beginning with "rsp" go to HttpRspHandler. `extra` is not used.
    static void sendMsg(MsgObj &&msg, std::string extra);
};
