// The C runtime's thread starters.
#pragma once

#include <cstdint>

#include <winnt.h>

// Starts threads through two entry shapes: _beginthreadex runs a __stdcall function returning an
// unsigned value, _beginthread a __cdecl one returning nothing.
std::uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(__stdcall* start_address)(void*),
                              void* arglist, unsigned initflag, unsigned* thrdaddr);
[[noreturn]] void _endthreadex(unsigned retval);
std::uintptr_t _beginthread(void(__cdecl* start_address)(void*), unsigned stack_size, void* arglist);
