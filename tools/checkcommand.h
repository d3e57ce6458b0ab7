#pragma once

#include "cliarguments.h"

// corvane check: what the plug-in makes of the settings and the device files, and each
// blocker with the setting or file to fix. Returns the exit status.
int runCheckCommand(const CliArguments &arguments);
