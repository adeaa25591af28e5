// Pool tags of the effects engine, written as the four characters reversed, so that
// a pool dump shows them as they are named here.
#pragma once

#include <ntddk.h>

constexpr ULONG TAG_DSPS = 'sPSD';  // "DSPs": limiter blocks; also the stream mute's value
constexpr ULONG TAG_HRTF = 'FTRH';  // "HRTF": the binaural renderer object
constexpr ULONG TAG_RP3D = 'D3PR';  // "RP3D": the binaural renderer's work area
constexpr ULONG TAG_ZSHP = 'PHSZ';  // "ZSHP": the headphone-surround core and its buffers
constexpr ULONG TAG_HFIR = 'RIFH';  // "HFIR": the convolver's cross-fade scratch
