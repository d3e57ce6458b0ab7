#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// The device's TLS files as the plug-in takes them, as data: the plug-in logs the
// problems, `corvane check` reports them. Every file is read through
// DevicePaths::readFile: a regular file of bounded size, never a FIFO or a device.

// One "*.pem" entry of a trust-store folder.
struct TrustStoreEntry
{
    QString path;
    QList<QSslCertificate> certificates; // empty when skipped
    QString skipped;                     // why it is not used; empty when it is
};

// Every "*.pem" entry below `dir`: regular files, links followed, sub-folders included,
// hidden entries left out, in path order. A missing folder has none.
QList<TrustStoreEntry> listTrustStore(const QString &dir);

// The device certificate and its key. The plug-in presents them only when both files
// exist and can be read; a file without a PEM certificate (or RSA key without pass
// phrase) gives a null one, which is set all the same.
struct DeviceCredentials
{
    bool certificatePresent = false; // the file exists
    bool keyPresent = false;
    QString certificateProblem; // why it cannot be read, or has no PEM certificate
    QString keyProblem;
    bool used = false; // both read: certificate and key are set (null or not)
    QSslCertificate certificate;
    QSslKey key;
};

DeviceCredentials readDeviceCredentials(const QString &certPath, const QString &keyPath);
