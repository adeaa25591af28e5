// The driver's table of hardware-abstraction creators: the USB Audio Class
// abstractions (HalUAC10.h, HalUAC20.h), the Rowan family (HalRowan.h) and the
// variants of the maker's UAC 1.0 controllers and customers (HalVariants.h).
#include "UsbHalCreators.h"

#include "HalRowan.h"
#include "HalUAC10.h"
#include "HalUAC20.h"
#include "HalVariants.h"

namespace {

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
    CreateHalMaple,
    CreateHalKVMaple,
    CreateHalCRVMapleWQX,
    CreateHalCorvaneMaple,
    CreateHalCedar,
    CreateHalCedarB,
    CreateHalCedarC,
    CreateHalHazel,
    CreateHalOliveB,
    CreateHalTandiOlive,
    {CreateHalLarchA, CreateHalLarchB, CreateHalLarchC, CreateHalLarchD, CreateHalLarchE, CreateHalLarchF},
};

}  // namespace

PCUSB_HAL_CREATORS UsbHalCreatorTable() { return &kCreators; }
