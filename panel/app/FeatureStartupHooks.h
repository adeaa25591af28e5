// The feature pages' start-up synchronisation: at start-up the driver access calls
// each page's SyncOnStartup through these hooks, so that every page seeds its
// defaults into the store before it is first shown. The program alone knows every
// page, so the wiring lives here.
#pragma once

#include "DriverShell.h"

IFeatureStartupHooks& PageStartupHooks();
