// The surround-headphone effect unit family as data: which class a feature unit
// makes for its vendor effect control, with which pool tag. The feature units call
// CreateSurroundHeadphoneUnit with their member:
//
//   member                 class                            tag    made by
//   SurroundHeadPhone20    CUSB20ZorvSurroundHeadPhoneUnit  ZORV   the Rowan feature unit with id 2
//   SurroundSwitch20       CUSB20ZorvSurroundSwitchUnit     RWNA   the same, when it has a mute
//   SurroundAlder          CUSBZorvSurroundUnit             ZORV   the Alder and Maple feature unit
//
// The creator allocates the unit with its member's tag, takes the creation
// reference, runs the unit's Init (feature unit, control, the HAL's device context),
// adds the unit to the hardware abstraction's unit list and to the feature unit's
// own list, and drops the creation reference. PASSIVE_LEVEL.
#pragma once

#include <ntddk.h>

#include "AudioHal.h"
#include "USBUnit.h"

typedef enum _SURROUND_UNIT_MEMBER {
  SurroundHeadPhone20 = 0,
  SurroundSwitch20 = 1,
  SurroundAlder = 2,
  SurroundMemberCount = 3,
} SURROUND_UNIT_MEMBER;

typedef struct _SURROUND_UNIT_FAMILY_ENTRY {
  SURROUND_UNIT_MEMBER Member;
  const char* ClassName;
  ULONG PoolTag;
} SURROUND_UNIT_FAMILY_ENTRY;

// The member's row; null for a value out of range.
const SURROUND_UNIT_FAMILY_ENTRY* SurroundUnitFamilyEntry(SURROUND_UNIT_MEMBER Member);

// Makes, initialises and lists the member's unit with logical id UnitId for the
// feature unit's Control. *Unit (optional) receives the unit, borrowed from the
// lists, or null. STATUS_INVALID_PARAMETER for an unknown member or a missing
// argument; STATUS_INSUFFICIENT_RESOURCES when the object cannot be allocated;
// otherwise the status of Init or of the lists.
NTSTATUS CreateSurroundHeadphoneUnit(SURROUND_UNIT_MEMBER Member, PAUDIOHAL Hal, CUSBUnit* FeatureUnit, ULONG UnitId,
                                     ULONG Control, PAUDIOUNIT* Unit);
