#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The device's TLS files as the plug-in reads them: the trust store folders and the
// device certificate with its key.
namespace DeviceFiles {

struct TrustFile
{
    QString path;
    bool loaded = false;
    int certificates = 0;
    QString reason; // why it was skipped, or a note on a loaded file
};

// Every entry of the two trust-store folders (resolved under the root), in name order.
// A missing folder is one entry with the reason.
QList<TrustFile> trustStore();

struct DeviceCertificate
{
    QString certificatePath;
    QString keyPath;
    bool certificatePresent = false;
    bool keyPresent = false;
    QString certificateProblem; // empty when the certificate reads as PEM
    QString keyProblem;         // empty when the key reads as a PEM private key without pass phrase
    bool matching = false;      // the key belongs to the certificate
    QDateTime expiry;
    bool expired = false;
};

DeviceCertificate deviceCertificate();

} // namespace DeviceFiles
