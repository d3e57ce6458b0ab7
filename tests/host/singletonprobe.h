#pragma once

#include "factory.h"

// A singleton type that only the probe libraries and the test instantiate.
struct TAV_EXPORT ProbeState
{
    int value = 0;
};
