// The driver's table of hardware-abstraction creators (CreateHalUAC10 and
// CreateHalUAC20 are the USB Audio Class abstractions', HalUAC10.h and
// HalUAC20.h; CreateHalRowan the Rowan controller's, HalRowan.h), and the
// creators of the classes that are not built yet: they create nothing and answer
// STATUS_NOT_SUPPORTED, so a device the selection assigns to one of them fails its
// start cleanly.
#include "UsbHalCreators.h"

#include "HalUAC10.h"
#include "HalUAC20.h"
#include "HalRowan.h"
#include "UnitTrace.h"

namespace {

NTSTATUS NotBuiltYet(PUNKNOWN* Hal, PCSTR Class, USHORT VendorId, USHORT ProductId) {
  if (Hal) *Hal = nullptr;
  UNIT_TRACE("%s for %04x:%04x is not supported", Class, VendorId, ProductId);
  return STATUS_NOT_SUPPORTED;
}

constexpr USB_HAL_CREATORS kCreators = {
    CreateHalUAC10,
    CreateHalUAC20,
    CreateHalBirch,
    CreateHalSorrel,
    CreateHalJuniper,
    CreateHalAlder,
    CreateHalOlive,
    CreateHalMirroweOlive,
    CreateHalRowan,
    CreateHalZDLRowanWQX,
    CreateHalQLMRowanT40GRANDE,
    CreateHalQLMRowanT40R,
};

}  // namespace

PCUSB_HAL_CREATORS UsbHalCreatorTable() { return &kCreators; }

#define NOT_BUILT_CREATOR(Creator, Class)                                        \
  NTSTATUS Creator(PUNKNOWN* Hal, PUNKNOWN, USHORT VendorId, USHORT ProductId) { \
    return NotBuiltYet(Hal, Class, VendorId, ProductId);                         \
  }

NOT_BUILT_CREATOR(CreateHalBirch, "CHalBirch")
NOT_BUILT_CREATOR(CreateHalSorrel, "CHalSorrel")
NOT_BUILT_CREATOR(CreateHalJuniper, "CHalJuniper")
NOT_BUILT_CREATOR(CreateHalAlder, "CHalAlder")
NOT_BUILT_CREATOR(CreateHalOlive, "CHalOlive")
NOT_BUILT_CREATOR(CreateHalMirroweOlive, "CHalMirroweOlive")
NOT_BUILT_CREATOR(CreateHalZDLRowanWQX, "CHalZDLRowanWQX")
NOT_BUILT_CREATOR(CreateHalQLMRowanT40GRANDE, "CHalQLMRowanT40GRANDE")
NOT_BUILT_CREATOR(CreateHalQLMRowanT40R, "CHalQLMRowanT40R")
