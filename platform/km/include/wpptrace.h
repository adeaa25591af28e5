// WPP software tracing. Stands in for the trace header the WPP preprocessor
// generates for each source file: a driver defines WPP_CONTROL_GUIDS (with
// WPP_DEFINE_CONTROL_GUID and one WPP_DEFINE_BIT per flag) and then includes this
// header, which turns the flag names into numbers and routes every trace message to
// the kernel's in-flight recorder.
//
//   #define WPP_CONTROL_GUIDS  (one line, or continued with backslashes)
//     WPP_DEFINE_CONTROL_GUID(DriverTraceGuid, (0e6b4a3a, 1c2d, 4e5f, 8a9b, 0c1d2e3f4a5b),
//                             WPP_DEFINE_BIT(TRACE_DRIVER) WPP_DEFINE_BIT(TRACE_HAL))
//   #include <wpptrace.h>
//   ...
//   DoTraceMessage(TRACE_DRIVER, "CUSBDev::Start %!STATUS!", status);
//   TraceEvents(TRACE_LEVEL_ERROR, TRACE_HAL, "failed %d", n);
//
// Formats are printf-style with the kernel's rules; %!STATUS!, %!HRESULT! and
// %!FUNC! are understood.
#pragma once

#include <wdm.h>

#define TRACE_LEVEL_NONE 0
#define TRACE_LEVEL_CRITICAL 1
#define TRACE_LEVEL_FATAL 1
#define TRACE_LEVEL_ERROR 2
#define TRACE_LEVEL_WARNING 3
#define TRACE_LEVEL_INFORMATION 4
#define TRACE_LEVEL_VERBOSE 5

namespace km::wpp {
void Init(const void* driverObject, const void* registryPath);
void Cleanup(const void* driverObject);
// Not checked as printf: formats may hold %!...! items.
void Message(unsigned level, unsigned flag, const char* function, const char* format, ...);
}  // namespace km::wpp

#ifdef WPP_CONTROL_GUIDS
#define WPP_DEFINE_BIT(name) name,
#define WPP_DEFINE_CONTROL_GUID(name, guid, bits) enum WppFlags_##name : unsigned { bits WppFlagCount_##name };
WPP_CONTROL_GUIDS
#undef WPP_DEFINE_BIT
#undef WPP_DEFINE_CONTROL_GUID
#endif

#define WPP_INIT_TRACING(DriverObject, RegistryPath) \
  ::km::wpp::Init((const void*)(DriverObject), (const void*)(RegistryPath))
#define WPP_CLEANUP(DriverObject) ::km::wpp::Cleanup((const void*)(DriverObject))
#define DoTraceMessage(flag, ...) \
  ::km::wpp::Message(TRACE_LEVEL_INFORMATION, (unsigned)(flag), __func__, __VA_ARGS__)
#define TraceEvents(level, flag, ...) ::km::wpp::Message((unsigned)(level), (unsigned)(flag), __func__, __VA_ARGS__)
