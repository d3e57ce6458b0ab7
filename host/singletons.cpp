// Instantiates the host singletons inside the host library, so that every program and
// plug-in library that reaches them is bound to one exported, unique instance.
#include "configmgr.h"
#include "factory.h"
#include "httphandler.h"
#include "pluginmanager.h"
#include "proxymanager.h"
#include "timermanager.h"

template ConfigMgr *factory::getInstance<ConfigMgr>();
template HttpReqHandler *factory::getInstance<HttpReqHandler>();
template HttpRspHandler *factory::getInstance<HttpRspHandler>();
template PluginManager *factory::getInstance<PluginManager>();
template ProxyManager *factory::getInstance<ProxyManager>();
template TimerManager *factory::getInstance<TimerManager>();
