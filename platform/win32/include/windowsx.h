// Message crackers the program uses.
#pragma once

#include <windows.h>
