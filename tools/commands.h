#pragma once

#include "cliarguments.h"
#include "hostsetup.h"

// The commands of corvane; each returns the exit status.
int runOperationsCommand();
int runRequestCommand(const CliArguments &arguments);
int runDemoCommand(const CliArguments &arguments);

// The plug-in host options the global options and the environment give.
HostOptions hostOptions(const CliArguments &arguments);

// Writes "corvane: <message>" on standard error.
void reportError(const QString &message);
