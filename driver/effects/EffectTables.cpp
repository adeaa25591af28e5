/*
 * Looks up coefficient tables by linear search and returns pointers into constant data, so nothing
 * is copied.
 */
#include "EffectTables.h"

const CONVOLVER_FILTER_SET* FindConvolverFilterSet(int Code, int Id) {
  for (const CONVOLVER_FILTER_SET& set : g_ConvolverFilterSets) {
    if (set.Code == Code && set.Id == Id) return &set;
  }
  return nullptr;
}

const float* FindRoomTable(int RoomValue) {
  for (int i = 0; i < ROOM_TABLES; ++i) {
    // Both arrays share the index, so their orders must match.
    if (g_RoomValues[i] == RoomValue) return g_RoomTables[i];
  }
  return nullptr;
}
