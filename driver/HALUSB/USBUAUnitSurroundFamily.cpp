/*
 * Turns a family member into a listed effect unit: the table gives the class name and pool tag,
 * Construct picks the class, and CreateSurroundHeadphoneUnit initialises the object and adds it to
 * the lists. The creation reference is held across both steps and dropped on success and failure
 * alike.
 */
#include "USBUAUnitSurroundFamily.h"

#include "USBTrace.h"
#include "USBUAUnitAdd.h"
#include "USBUAUnitSurround.h"

namespace {

const SURROUND_UNIT_FAMILY_ENTRY kFamily[] = {
    {SurroundHeadPhone20, "CUSB20ZorvSurroundHeadPhoneUnit", TAG_ZORV},
    {SurroundSwitch20, "CUSB20ZorvSurroundSwitchUnit", TAG_RWNA},
    {SurroundAlder, "CUSBZorvSurroundUnit", TAG_ZORV},
};
// Checks only the number of rows. A new member also needs a case in Construct, which otherwise
// returns null and makes the creation end with STATUS_INSUFFICIENT_RESOURCES.
static_assert(sizeof(kFamily) / sizeof(kFamily[0]) == SurroundMemberCount, "one row per member");

// Tag covers the object's own allocation. The tag for its buffers and engine is chosen by the
// constructors, so a row's PoolTag has to match its class for both to agree.
CUSB20ZorvSurroundHeadPhoneUnit* Construct(SURROUND_UNIT_MEMBER Member, ULONG Tag, ULONG UnitId) {
  switch (Member) {
    case SurroundHeadPhone20:
      return new (NonPagedPoolNx, Tag) CUSB20ZorvSurroundHeadPhoneUnit(nullptr, UnitId);
    case SurroundSwitch20:
      return new (NonPagedPoolNx, Tag) CUSB20ZorvSurroundSwitchUnit(nullptr, UnitId);
    case SurroundAlder:
      return new (NonPagedPoolNx, Tag) CUSBZorvSurroundUnit(nullptr, UnitId);
    default:
      return nullptr;
  }
}

}  // namespace

const SURROUND_UNIT_FAMILY_ENTRY* SurroundUnitFamilyEntry(SURROUND_UNIT_MEMBER Member) {
  for (const auto& entry : kFamily) {
    if (entry.Member == Member) {
      return &entry;
    }
  }
  return nullptr;
}

NTSTATUS CreateSurroundHeadphoneUnit(SURROUND_UNIT_MEMBER Member, PAUDIOHAL Hal, CUSBUnit* FeatureUnit, ULONG UnitId,
                                     ULONG Control, PAUDIOUNIT* Unit) {
  PAGED_CODE();
  // Cleared first, so each failing return leaves the caller a null unit.
  if (Unit) {
    *Unit = nullptr;
  }
  const SURROUND_UNIT_FAMILY_ENTRY* entry = SurroundUnitFamilyEntry(Member);
  if (!entry || !Hal || !FeatureUnit) {
    return STATUS_INVALID_PARAMETER;
  }
  CUSB20ZorvSurroundHeadPhoneUnit* object = Construct(Member, entry->PoolTag, UnitId);
  if (!object) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  object->GetNonDelegatingUnknown()->AddRef();
  auto* unit = static_cast<PAUDIOUNIT>(object);
  NTSTATUS status = object->Init(static_cast<PAUDIOUNIT>(FeatureUnit), Control, Hal->GetDeviceContext());
  if (NT_SUCCESS(status)) {
    status = USBUnitAddLogicalUnit(Hal, FeatureUnit, unit);
  }
  if (NT_SUCCESS(status) && Unit) {
    *Unit = unit;
  }
  USB_TRACE("CreateSurroundHeadphoneUnit %s id %u control 0x%02X status %x", entry->ClassName, UnitId, Control, status);
  unit->Release();  // the creation reference
  return status;
}
