// The compiler intrinsics of Windows that programs call by name.
#pragma once

// CPUID: cpuInfo receives EAX, EBX, ECX, EDX (answers can be injected by tests).
void __cpuid(int cpuInfo[4], int function_id);
void __cpuidex(int cpuInfo[4], int function_id, int subfunction_id);
