// The kernel driver headers: everything of <wdm.h>.
#pragma once

#include <wdm.h>
