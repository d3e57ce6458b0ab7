#pragma once

// Sets the host logger's level and routes Qt's message stream by the same gates:
// debug lines from level 7, warnings from level 4, critical messages from level 3.
// Everything goes to standard error.
void installLogging(int level);
