// Stand-in of the feature pages' start-up synchronisation until the pages are built:
// every hook does nothing, so the driver access seeds no defaults yet.
#pragma once

#include "DriverShell.h"

IFeatureStartupHooks& StandInStartupHooks();
