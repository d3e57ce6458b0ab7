/*
 * Builds a request key from three enum values: server 2, event 5, operation 1 gives
 * "srv2.ev5.op1".
 */
#include "networkrequest.h"

std::string NetWorkRequest::genHash(ServerType server, ReqEvent event, Operation operation)
{
    return "srv" + std::to_string(static_cast<int>(server)) + ".ev" +
           std::to_string(static_cast<int>(event)) + ".op" + std::to_string(static_cast<int>(operation));
}
