#pragma once

#include <QString>

// Where the plug-in, the device tree and the simulator are: beside a built corvane in
// the build tree, or relative to an installed one.
namespace InstallLayout {

// True when this corvane runs from the build tree.
bool runningFromBuildTree();
QString defaultPluginPath();
QString defaultDeviceRoot();
QString simulatorPath();

} // namespace InstallLayout
