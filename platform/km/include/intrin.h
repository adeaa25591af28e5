// Compiler intrinsics (SSE control register access: _mm_getcsr / _mm_setcsr, ...).
#pragma once

#include <immintrin.h>
