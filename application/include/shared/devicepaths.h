#pragma once

#include <QString>

// The device's fixed files (request configuration, certificates, trust stores) live
// under a root prefix: "/" on a device, a folder of our own on a development machine.
//
// The root is, in order: the one set with setRoot(); the environment variable
// CORVANE_ROOT; the fallback a host program sets with setFallbackRoot(); "/".
namespace DevicePaths {

QString root();
void setRoot(const QString &root);
void setFallbackRoot(const QString &root);
// Maps an absolute device path ("/etc/...") under the root.
QString resolve(const QString &devicePath);

} // namespace DevicePaths
