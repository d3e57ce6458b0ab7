#pragma once

#include <QString>

// Writes "corvane: <message>" on standard error.
void reportError(const QString &message);
