#pragma once

#include <QByteArray>
#include <QString>

// The device's fixed files (request configuration, certificates, trust stores) live
// under a root prefix: "/" on a device, a folder of our own on a development machine.
//
// The root is, in order: the one set with setRoot(); the environment variable
// CORVANE_ROOT; the fallback a host program sets with setFallbackRoot(); "/".
namespace DevicePaths {

// The fixed files and folders, as device paths (resolve() maps them under the root).
// A folder's path ends with "/".
constexpr char kRequestConfig[] = "/etc/TavApplication/module/ExternalProxy/corvane_request_cfg.json";
constexpr char kDeviceCert[] = "/config-fab/fabconfig/cert/cert.pem";
constexpr char kDeviceKey[] = "/config-fab/fabconfig/cert/pkey.pem";
// Certificate authorities the device maker installs, and the ones an operator adds.
constexpr char kMakerCaDir[] = "/etc/trust_store/ZRQ/";
constexpr char kExtraCaDir[] = "/etc/trust_store/ext/";

// The most any device file may hold (request configuration, certificates, keys,
// trust-store entries); the largest of them, a bundle of every public authority, is
// about 220 KiB.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

QString root();
void setRoot(const QString &root);
void setFallbackRoot(const QString &root);
// Maps an absolute device path ("/etc/...") under the root.
QString resolve(const QString &devicePath);

// Reads a device file (a path already resolved): a regular file of at most `maxBytes`.
// Anything else (a folder, a FIFO, a device, a larger file) is refused without blocking
// and without reading more than `maxBytes` + 1 bytes. False with *error naming the cause.
bool readFile(const QString &path, QByteArray *data, QString *error, qint64 maxBytes = kMaxFileBytes);

} // namespace DevicePaths
