#pragma once

#include "simoptions.h"

#include <QString>

// What can stop the simulator from serving, checked before anything else is read: the
// TLS certificate and key (readable PEM, belonging together) and the bind address (an
// address of this machine). False with *error naming the option and the cause.
bool checkTlsFiles(const SimOptions &options, QString *error);
bool checkBindAddress(const QString &address, QString *error);
