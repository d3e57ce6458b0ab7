#pragma once

#include "pluginmanager.h"

#include <QStringList>

// The plug-in object the host creates under the name "CorVane". It uses the
// meta-object of Plugin: it adds no signals or slots of its own.
class CorvanePlugin : public Plugin
{
public:
    CorvanePlugin() = default;

    void start() override;
    void stop() override;

    // Every key name start() installed, once per start(), in table order.
    const QStringList &installedKeyNames() const { return installedKeys; }

private:
    QStringList installedKeys;
};
