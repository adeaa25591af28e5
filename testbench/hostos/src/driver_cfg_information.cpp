// The configuration library's information routes: the device's identity and versions,
// and the maker's features the driver has no unit for, refused on purpose.
#include "hostos/driver_cfg_backend.h"

#include <cstdio>
#include <cstring>

#include "DriverVersion.h"

#include "driver_cfg_common.h"

namespace hostos {

namespace dc = testbench::devcfglink;
using namespace cfg_backend;

// Handlers are shared: a handler receives the route's name and branches on it, so a new name needs
// both a row here and, for IdentityText, a branch there. The table is built on the first call, and
// callers get a reference to the same static object.
const DriverCfgBackend::RouteTable& DriverCfgBackend::InformationRoutes() {
  static const RouteTable kRoutes = {
      {u"GetDeviceID", &DriverCfgBackend::IdentityText},
      {u"GetDeviceFriendlyName", &DriverCfgBackend::IdentityText},
      {u"GetSupportFeature", &DriverCfgBackend::IdentityText},
      {u"GetDirectXVer", &DriverCfgBackend::IdentityText},
      {u"GetAudioCodecName", &DriverCfgBackend::IdentityText},
      {u"GetDriverVer", &DriverCfgBackend::IdentityText},
      {u"GetFirmwareVer", &DriverCfgBackend::IdentityText},
      {u"HPAmplifierControl", &DriverCfgBackend::Unsupported},
      {u"DeviceSpecificControl", &DriverCfgBackend::Unsupported},
      {u"IsSupportDTSInteractive", &DriverCfgBackend::Unsupported},
      {u"DTSInteractiveControl", &DriverCfgBackend::Unsupported},
      {u"IsSupportZorvSurround71", &DriverCfgBackend::Unsupported},
  };
  return kRoutes;
}

// Copies identity_ under mu_, then builds the answer from the copy with the lock released.
std::int32_t DriverCfgBackend::IdentityText(const std::u16string& name, Request& r) {
  Identity identity;
  {
    std::lock_guard lk(mu_);
    identity = identity_;
  }
  if (name == u"GetDeviceID") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "usb\\vid_%04x&pid_%04x\\", identity.vendorId, identity.productId);
    return Text(r, std::u16string(buf, buf + std::strlen(buf)) + identity.serial);
  }
  if (name == u"GetDeviceFriendlyName") {
    return Text(r, std::u16string(TypeName(r.endpoint->key.type)) + u" (" + identity.product + u")");
  }
  if (name == u"GetSupportFeature") {
    return Text(r, r.endpoint->key.flow == 0 ? identity.supportFeature : identity.recordingFeature);
  }
  if (name == u"GetAudioCodecName") return Text(r, identity.codecName);
  if (name == u"GetDriverVer") return Text(r, kDriverVersionText);
  if (name == u"GetFirmwareVer") {
    // bcdDevice: the major version in the high byte, minor and sub-minor in the low one.
    char buf[16];
    // Binary-coded digits print correctly as hex: 0x0205 gives "2.05", where decimal formatting
    // would spoil values such as 0x0210.
    std::snprintf(buf, sizeof buf, "%x.%02x", unsigned(identity.bcdDevice >> 8), unsigned(identity.bcdDevice & 0xFF));
    return Text(r, std::u16string(buf, buf + std::strlen(buf)));
  }
  // GetDirectXVer has no branch of its own and lands here, as would any name routed to this method
  // without one.
  return Text(r, u"12");
}


// Reads and writes are refused alike, before the request is looked at.
std::int32_t DriverCfgBackend::Unsupported(const std::u16string&, Request&) { return dc::kErrorNotSupported; }

}  // namespace hostos
