// The feature pages' start-up synchronisation: the pages built so far seed their
// defaults (the equaliser); the hooks of pages not built yet do nothing.
#pragma once

#include "DriverShell.h"

IFeatureStartupHooks& StandInStartupHooks();
