#include "StandInHandlers.h"
