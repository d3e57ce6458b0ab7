/*
 * Exports one C entry point, named by PROBE_ENTRY, that returns this library's factory instances
 * of three singleton types as raw addresses.
 */
#include "singletonprobe.h"

#include "configmgr.h"
#include "timermanager.h"

struct ProbeAddresses
{
    void *configMgr;
    void *timerManager;
    void *probeState;
};

extern "C" TAV_EXPORT ProbeAddresses PROBE_ENTRY()
{
    return ProbeAddresses{factory::getInstance<ConfigMgr>(), factory::getInstance<TimerManager>(),
                          factory::getInstance<ProbeState>()};
}
