// The trace macro of the unit model and the hardware-abstraction framework, and the
// pool tags their code allocates with.
#pragma once

#include <ntddk.h>
#include <wpptrace.h>

#include "PoolTags.h"

// Trace flag of the unit model and the hardware-abstraction framework; messages
// start with the function's name, then the values they name.
enum : unsigned { TRACE_UNIT_MODEL = 1 };
#define UNIT_TRACE(...) DoTraceMessage(TRACE_UNIT_MODEL, __VA_ARGS__)
