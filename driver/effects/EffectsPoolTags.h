// Pool tags of the effects engine, written as the four characters reversed, so that
// a pool dump shows them as they are named here.
#pragma once

#include <ntddk.h>

constexpr ULONG TAG_DSPS = 'sPSD';  // "DSPs": limiter blocks; also the stream mute's value
