#pragma once

#include <QStringList>

// Keeps the plug-in's error and warning lines while it lives, for the hints after a
// failed exchange: they name causes no reply carries (a reply over its bound, a body in
// an encoding not asked for, the certificate errors of a handshake). Every line still
// reaches standard error as it would without the watch.
class PluginLogWatch
{
public:
    PluginLogWatch();
    ~PluginLogWatch();
    PluginLogWatch(const PluginLogWatch &) = delete;
    PluginLogWatch &operator=(const PluginLogWatch &) = delete;

    const QStringList &lines() const { return m_lines; }

private:
    QStringList m_lines;
};
