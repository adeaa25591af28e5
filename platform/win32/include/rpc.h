// UUIDs from text, as the RPC runtime converts them.
#pragma once

#include <windows.h>

typedef LONG RPC_STATUS;
#define RPC_S_OK 0L
#define RPC_S_INVALID_STRING_UUID 1705L
typedef char16_t* RPC_WSTR;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" of hexadecimal digits, without braces; a
// null text gives the nil UUID. Anything else is RPC_S_INVALID_STRING_UUID with
// the UUID left as it was.
RPC_STATUS WINAPI UuidFromStringW(RPC_WSTR StringUuid, UUID* Uuid);
#define UuidFromString UuidFromStringW
