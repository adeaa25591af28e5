// The coefficient tables of the effects engine: read-only data of the driver image,
// written by tools/effecttables (which describes how the values are made) into
// HrtfTables.cpp, ConvolverDirectTables.cpp, ConvolverTailTables.cpp and
// RoomTables.cpp. Do not edit those files; rerun the generator.
#pragma once

#include <ntddk.h>

// ---- Binaural renderer --------------------------------------------------------------
// One table per sample rate, one row per stream channel, in equal pairs (sources at
// 30, 0, 150 and 99 degrees to the right). The first filter is the far (left) ear of
// a source on the right, the second the near ear; taps are Q15. The second delay is
// 0 in every row.

#define HRTF_TABLE_ROWS 8
#define HRTF_TAPS 25

#pragma pack(push, 1)
struct HRTF_TABLE_ROW {
  LONG Azimuth;  // degrees, for reference only
  SHORT Delay[2];
  SHORT First[HRTF_TAPS];
  SHORT Second[HRTF_TAPS];
};
#pragma pack(pop)
static_assert(sizeof(HRTF_TABLE_ROW) == 108, "the row layout is 108 bytes");

extern const HRTF_TABLE_ROW g_HrtfTable44100[HRTF_TABLE_ROWS];
extern const HRTF_TABLE_ROW g_HrtfTable48000[HRTF_TABLE_ROWS];

// ---- Partitioned convolver ----------------------------------------------------------
// A direct table holds 10 filters of 1,024 taps, filter k at k * 1,024: 2i and 2i+1
// are the left- and right-ear filters of input i (front left, front right, centre,
// left surround, right surround). A tail table holds the left-ear tail (TailLength
// taps) then the right-ear tail; sets of one code share tails.

#define CONVOLVER_FILTER_TAPS 1024
#define CONVOLVER_DIRECT_FILTERS 10
#define CONVOLVER_DIRECT_FLOATS (CONVOLVER_DIRECT_FILTERS * CONVOLVER_FILTER_TAPS)
#define CONVOLVER_FILTER_SETS 27
#define CONVOLVER_MAX_TAIL 7168

struct CONVOLVER_FILTER_SET {
  int Code;
  int Id;
  const float* Direct;
  const float* Tail;
  int TailLength;
};

extern const CONVOLVER_FILTER_SET g_ConvolverFilterSets[CONVOLVER_FILTER_SETS];
extern const float g_ConvolverTail_1_0[2 * 3072];
extern const float g_ConvolverTail_1_1[2 * 3072];
extern const float g_ConvolverTail_1_2[2 * 6144];
extern const float g_ConvolverTail_2_0[2 * 3072];
extern const float g_ConvolverTail_2_1[2 * 5120];
extern const float g_ConvolverTail_2_2[2 * 6144];
extern const float g_ConvolverTail_3_0[2 * 7168];
extern const float g_ConvolverTail_3_1[2 * 7168];
extern const float g_ConvolverTail_3_2[2 * 6144];

// The set of (code, id), or null when there is none.
const CONVOLVER_FILTER_SET* FindConvolverFilterSet(int Code, int Id);

// ---- Room filter --------------------------------------------------------------------
// For room values 5, 10, 15, 20 and 30: the direct filter T1 (256 taps) then the
// cross filter T2 (256 taps).

#define ROOM_TABLES 5
#define ROOM_TAPS 256
#define ROOM_TABLE_FLOATS (2 * ROOM_TAPS)

extern const int g_RoomValues[ROOM_TABLES];
extern const float g_RoomTables[ROOM_TABLES][ROOM_TABLE_FLOATS];

// The table of a room value, or null when the value has none.
const float* FindRoomTable(int RoomValue);
