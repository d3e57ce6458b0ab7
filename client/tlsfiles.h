#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// The device's TLS files as the plug-in takes them, as data: the plug-in logs the
// problems, `corvane check` reports them. Every file is read through
// DevicePaths::readFile: a regular file of bounded size, never a FIFO or a device.

// One entry of a trust-store folder.
struct TrustStoreEntry
{
    QString path;
    bool pem = false;                    // named "*.pem": the plug-in reads only those
    QList<QSslCertificate> certificates; // empty when skipped
    QString skipped;                     // why it is not used; empty when it is
};

// Every entry below `dir` but the sub-folders themselves: links followed, sub-folders
// walked, hidden entries left out, in path order. Only "*.pem" entries are read; the
// others are listed as skipped for their name. A missing folder has none.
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
