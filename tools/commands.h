#pragma once

#include "cliarguments.h"

// The commands of corvane; each returns the exit status.
int runOperationsCommand();
int runRequestCommand(const CliArguments &arguments);
int runDemoCommand(const CliArguments &arguments);
