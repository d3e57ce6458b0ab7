#pragma once

#include <QString>

class ConfigMgr;

// The User-Agent the device sends: the template "DeviceNetworkHttpCustomUserAgent" with
// $model, $build, $version, $mac (colons removed, lower case) and $sn replaced, in that
// order, each value read just before its own replacement. Empty when the template is.
QString composeUserAgent(ConfigMgr *config);
