// The trace macro of the USB hardware abstractions, descriptor checks and USB units.
#pragma once

#include <ntddk.h>
#include <wpptrace.h>

// Trace flag of the USB side; messages start with the function's name.
enum : unsigned { TRACE_USB_UNITS = 3 };
#define USB_TRACE(...) DoTraceMessage(TRACE_USB_UNITS, __VA_ARGS__)
