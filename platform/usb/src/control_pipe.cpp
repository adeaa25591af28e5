// The default pipe: the descriptors the host reads at plug-in, control transfers of
// every kind, selecting configurations and interfaces, and pipe resets.
#include <usbdlib.h>

#include <algorithm>
#include <cstring>

#include "host_controller_internal.h"
#include "platform/usb/composite.h"

namespace platform::usb {

// Control requests to the model are serialized by modelMu_. A missing model answers with a stall,
// so callers have only one failure to handle. Callers in this source that use mu_ release it
// first.
ControlReply HostController::Impl::ModelControl(const SetupPacket& s, std::span<const std::uint8_t> out) {
  std::lock_guard g(modelMu_);
  if (model == nullptr) return ControlReply::Stall();
  return model->Control(s, out);
}

// Asks for descriptor index 0 of type 1 (device, 18 bytes) and type 2 (configuration). The length
// 0xFFFF fetches the whole configuration in one request instead of reading the header first.
void HostController::Impl::ReadDescriptors() {
  ControlReply d = ModelControl(SetupPacket{0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 18}, {});
  deviceDescriptor.assign(d.data.begin(), d.data.end());
  ControlReply c = ModelControl(SetupPacket{0x80, USB_REQUEST_GET_DESCRIPTOR, 0x0200, 0, 0xFFFF}, {});
  configuration.assign(c.data.begin(), c.data.end());
  if (configuration.size() >= 4) {
    // Bytes beyond the declared total are cut off: 120 received with a total of 100 leaves 100.
    // The opposite case, a total larger than what arrived, is handled in HostConfiguration.
    size_t total = configuration[2] | (configuration[3] << 8);
    if (total < configuration.size()) configuration.resize(total);
  }
}

// The result points into the stored configuration bytes, so it lasts only until that vector
// changes. It is null when not even the 9-byte header arrived. An excessive total length is
// lowered in the stored bytes themselves, so parsers given this pointer keep to the same bound.
PUSB_CONFIGURATION_DESCRIPTOR HostController::Impl::HostConfiguration() {
  if (configuration.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return nullptr;
  auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
  // Only what the device really sent is walked.
  if (cfg->wTotalLength > configuration.size()) cfg->wTotalLength = static_cast<USHORT>(configuration.size());
  return cfg;
}

// The interface descriptor must lie inside the stored configuration, since the end of the walk is
// computed from that buffer. The returned pointers refer to the same buffer.
std::vector<PUSB_ENDPOINT_DESCRIPTOR> HostController::Impl::Endpoints(PUSB_INTERFACE_DESCRIPTOR i) {
  std::vector<PUSB_ENDPOINT_DESCRIPTOR> out;
  auto* cfg = HostConfiguration();
  if (cfg == nullptr) return out;
  auto* p = reinterpret_cast<UCHAR*>(i) + i->bLength;
  UCHAR* end = configuration.data() + cfg->wTotalLength;
  while (end - p >= 2 && out.size() < i->bNumEndpoints) {
    UCHAR length = p[0];
    // The next interface descriptor ends the walk, and alternate settings have their own, so the
    // endpoints of alternate 1 are not counted for alternate 0. A length below 2 would stall the
    // walk or misread the type byte.
    if (length < 2 || length > end - p || p[1] == USB_INTERFACE_DESCRIPTOR_TYPE) break;
    // Longer endpoint descriptors, such as the 9-byte ones of audio devices, pass this test; other
    // descriptor types in between are skipped.
    if (p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
      out.push_back(reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(p));
    }
    p += length;
  }
  return out;
}

// Replaces the pipes of an interface (mu_ held); their transfers are cancelled.
void HostController::Impl::RetireInterfacePipes(std::uint8_t interfaceNumber) {
  for (auto it = pipes.begin(); it != pipes.end();) {
    if (it->second->interfaceNumber == interfaceNumber) {
      // The transfers are failed while the pipe is still in the map, because the key names the
      // pipe to clear.
      FailAllLocked(STATUS_CANCELLED, USBD_STATUS_CANCELED, it->first);
      // The object is kept rather than freed. While it is there, its address cannot be reused by a
      // new Pipe, so an old handle cannot match a new pipe.
      retiredPipes.push_back(std::move(it->second));
      it = pipes.erase(it);
    } else {
      ++it;
    }
  }
}

// Creates the pipes of one alternate setting and writes their handles into the client's structure.
// The caller holds mu_, and d points into the stored configuration.
USBD_STATUS HostController::Impl::FillInterface(PUSBD_INTERFACE_INFORMATION info, size_t room, PUSB_INTERFACE_DESCRIPTOR d) {
  auto endpoints = Endpoints(d);
  // Both limits count: Length is what the client claims for this entry, and room is what is left
  // of the URB from this entry on. The test comes before any change, so a short buffer retires
  // nothing here.
  if (info->Length < GET_USBD_INTERFACE_SIZE(endpoints.size()) || room < GET_USBD_INTERFACE_SIZE(endpoints.size())) {
    return USBD_STATUS_BUFFER_TOO_SMALL;
  }
  RetireInterfacePipes(d->bInterfaceNumber);
  info->Class = d->bInterfaceClass;
  info->SubClass = d->bInterfaceSubClass;
  info->Protocol = d->bInterfaceProtocol;
  // The interface handle is a number and not a pointer: interface 2 gets 0x1002.
  info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(static_cast<ULONG_PTR>(0x1000 + d->bInterfaceNumber));
  info->NumberOfPipes = static_cast<ULONG>(endpoints.size());
  for (size_t k = 0; k < endpoints.size(); ++k) {
    auto pipe = std::make_unique<Pipe>();
    pipe->address = endpoints[k]->bEndpointAddress;
    pipe->type = endpoints[k]->bmAttributes & USB_ENDPOINT_TYPE_MASK;
    // The pipe keeps the raw field with its upper bits, while the client is told only the masked
    // packet size.
    pipe->maxPacket = endpoints[k]->wMaxPacketSize;
    pipe->interval = endpoints[k]->bInterval;
    pipe->interfaceNumber = d->bInterfaceNumber;
    USBD_PIPE_INFORMATION& p = info->Pipes[k];
    p.MaximumPacketSize = pipe->maxPacket & USB_ENDPOINT_MAX_PACKET_SIZE_MASK;
    p.EndpointAddress = pipe->address;
    p.Interval = pipe->interval;
    p.PipeType = static_cast<USBD_PIPE_TYPE>(pipe->type);
    // The handle is the address of the Pipe, which is also its key in the map, so a handle can be
    // checked by lookup without being dereferenced.
    p.PipeHandle = pipe.get();
    // The address is saved first because the unique_ptr gives up the object in the next statement.
    Pipe* key = pipe.get();
    pipes[key] = std::move(pipe);
  }
  return USBD_STATUS_SUCCESS;
}

// Depends on the descriptors having been read. Each view holds one function's interfaces, its
// filtered configuration and its endpoint addresses, which the later ownership checks use.
void HostController::Impl::SplitComposite() {
  composite = options.compositeParent && IsComposite(deviceDescriptor, configuration);
  // A device that is not split still gets one empty view, which holds the configuration handle;
  // its lists are not consulted, as the checks pass everything when composite is false.
  views.assign(1, FunctionView{});
  if (!composite) return;
  auto functions = CompositeFunctions(configuration);
  const std::size_t audio = AudioFunction(configuration, functions);
  // IsComposite has found at least two interfaces, so the list is not empty. The swap moves one
  // other function: with the audio function at index 2 of three, the order becomes 2, 1, 0.
  std::swap(functions[0], functions[audio]);  // the PDO's own function first
  views.clear();
  for (auto& interfaces : functions) {
    FunctionView v;
    v.interfaces = std::move(interfaces);
    v.configuration = FunctionConfiguration(configuration, v.interfaces);
    // Starts at 9 because the filtered header is 9 bytes long. Endpoints of all alternate settings
    // are collected, so an address can occur twice, which does not matter to a membership test.
    for (std::size_t at = 9; at + 2 <= v.configuration.size() && v.configuration[at] >= 2; at += v.configuration[at]) {
      if (v.configuration[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && v.configuration[at] >= 7 &&
          at + 2 < v.configuration.size()) {
        v.endpoints.push_back(v.configuration[at + 2]);
      }
    }
    views.push_back(std::move(v));
  }
}

// Without a split each interface is allowed; with one, an unknown view owns nothing.
bool HostController::Impl::InFunction(std::uint8_t interfaceNumber, std::size_t view) const {
  if (!composite) return true;
  if (view >= views.size()) return false;
  const auto& mine = views[view].interfaces;
  return std::find(mine.begin(), mine.end(), interfaceNumber) != mine.end();
}

// Only interface and endpoint recipients can belong to another function. Requests to the device or
// to other recipients are shared and pass.
bool HostController::Impl::OutsideFunction(const SetupPacket& s, std::size_t view) const {
  if (!composite) return false;
  switch (s.Recipient()) {
    case 1:
      // Only the low byte of wIndex is the interface number. Class requests may use the high byte:
      // in audio, 0x0501 means entity 5 on interface 1.
      return !InFunction(static_cast<std::uint8_t>(s.wIndex), view);
    case 2: {
      const auto address = static_cast<std::uint8_t>(s.wIndex);
      // Endpoint 0 is shared by all functions, in both directions (0x00 and 0x80).
      if ((address & 0x7F) == 0) return false;
      if (view >= views.size()) return true;
      const auto& mine = views[view].endpoints;
      // The address is compared with its direction bit, so owning 0x81 does not give access to
      // 0x01.
      return std::find(mine.begin(), mine.end(), address) == mine.end();
    }
    default:
      return false;
  }
}

// Works in stages: check the client's list, configure the device, rebuild the pipes under mu_,
// then send the alternate settings. The model requests fall between the locked parts.
USBD_STATUS HostController::Impl::SelectConfiguration(PURB urb, std::size_t view) {
  auto& sc = urb->UrbSelectConfiguration;
  if (view >= views.size()) return USBD_STATUS_INVALID_PARAMETER;
  if (sc.ConfigurationDescriptor == nullptr && composite) {
    // The parent keeps the device configured for its other functions: only this
    // function's pipes go.
    std::lock_guard g(mu_);
    for (std::uint8_t number : views[view].interfaces) {
      RetireInterfacePipes(number);
      alternates.erase(number);
    }
    // With a null handle SelectInterface refuses this function until it selects a configuration
    // again.
    views[view].handle = nullptr;
    return USBD_STATUS_SUCCESS;
  }
  if (sc.ConfigurationDescriptor == nullptr) {
    // The reply is not examined: the host side is torn down whatever the device answers.
    ModelControl(SetupPacket{0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0, 0}, {});
    std::lock_guard g(mu_);
    // The transfers of all pipes are failed while the map still owns them; only then does
    // ownership pass to retiredPipes.
    for (auto& [key, p] : pipes) FailAllLocked(STATUS_CANCELLED, USBD_STATUS_CANCELED, key);
    for (auto& [key, p] : pipes) retiredPipes.push_back(std::move(p));
    pipes.clear();
    configurationValue = 0;
    alternates.clear();
    for (auto& v : views) v.handle = nullptr;
    return USBD_STATUS_SUCCESS;
  }
  std::uint8_t value = sc.ConfigurationDescriptor->bConfigurationValue;
  // The count comes from the client's descriptor and gives the number of interface entries
  // expected in the URB.
  UCHAR count = sc.ConfigurationDescriptor->bNumInterfaces;
  bool configured;
  {
    std::lock_guard g(mu_);
    // True when the device already runs this configuration, for example because another function
    // selected it. Sending the request again would reset that function's alternate settings too.
    configured = composite && configurationValue == value;
    if (composite) {
      // Every interface the function lists must be its own, before anything changes.
      auto* base = reinterpret_cast<UCHAR*>(urb);
      auto* info = &sc.Interface;
      for (UCHAR i = 0; i < count; ++i) {
        auto* at = reinterpret_cast<UCHAR*>(info);
        // Bytes of the URB left from this entry on, or 0 if the entry starts at or past its end: a
        // URB of 120 bytes with an entry at offset 80 leaves 40.
        size_t room = urb->UrbHeader.Length > at - base ? urb->UrbHeader.Length - (at - base) : 0;
        // The order matters: room shows that the fixed part of the entry lies inside the URB
        // before its Length is read. The minimum Length also keeps the walk moving forward.
        if (room < GET_USBD_INTERFACE_SIZE(0) || info->Length < GET_USBD_INTERFACE_SIZE(0)) {
          return USBD_STATUS_INVALID_PARAMETER;
        }
        if (!InFunction(info->InterfaceNumber, view)) return USBD_STATUS_INVALID_PARAMETER;
        // Entries vary in size with their number of pipes, so the next one is found by Length and
        // not by pointer arithmetic on the type.
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at + info->Length);
      }
    }
  }
  if (!configured && ModelControl(SetupPacket{0x00, USB_REQUEST_SET_CONFIGURATION, value, 0, 0}, {}).stall) {
    return USBD_STATUS_SET_CONFIG_FAILED;
  }
  // Alternate settings are collected under mu_ and sent after it is released.
  std::vector<std::pair<UCHAR, UCHAR>> chosen;
  {
    std::lock_guard g(mu_);
    auto* cfg = HostConfiguration();
    if (cfg == nullptr) return USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR;
    // In a split device the other functions' pipes must survive, so only this view's interfaces
    // are cleared.
    if (composite) {
      for (std::uint8_t number : views[view].interfaces) {
        RetireInterfacePipes(number);
        alternates.erase(number);
      }
    } else {
      for (auto& [key, p] : pipes) FailAllLocked(STATUS_CANCELLED, USBD_STATUS_CANCELED, key);
      for (auto& [key, p] : pipes) retiredPipes.push_back(std::move(p));
      pipes.clear();
      alternates.clear();
    }
    auto* base = reinterpret_cast<UCHAR*>(urb);
    auto* info = &sc.Interface;
    for (UCHAR i = 0; i < count; ++i) {
      auto* at = reinterpret_cast<UCHAR*>(info);
      // The entries are measured again here, since this second walk also runs for devices that are
      // not split and had no earlier check.
      size_t room = urb->UrbHeader.Length > at - base ? urb->UrbHeader.Length - (at - base) : 0;
      if (room < GET_USBD_INTERFACE_SIZE(0) || info->Length < GET_USBD_INTERFACE_SIZE(0)) {
        return USBD_STATUS_INVALID_PARAMETER;
      }
      // The search uses the host's own copy of the configuration, not the descriptor the client
      // passed. The -1 arguments match any class, subclass and protocol.
      auto* d = USBD_ParseConfigurationDescriptorEx(cfg, cfg, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
      if (d == nullptr) return USBD_STATUS_INTERFACE_NOT_FOUND;
      USBD_STATUS s = FillInterface(info, room, d);
      if (!USBD_SUCCESS(s)) return s;
      alternates[info->InterfaceNumber] = info->AlternateSetting;
      if (info->AlternateSetting != 0) chosen.emplace_back(info->InterfaceNumber, info->AlternateSetting);
      info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at + info->Length);
    }
    configurationValue = value;
    // The counter gives each selection a new handle, so SelectInterface can tell an outdated one:
    // token 5 yields 0xC0005.
    ++configurationToken;
    views[view].handle =
        reinterpret_cast<USBD_CONFIGURATION_HANDLE>(static_cast<ULONG_PTR>(0xC0000 + configurationToken));
    sc.ConfigurationHandle = views[view].handle;
  }
  for (auto [number, alt] : chosen) {
    ModelControl(SetupPacket{0x01, USB_REQUEST_SET_INTERFACE, alt, number, 0}, {});
  }
  return USBD_STATUS_SUCCESS;
}

// Checks everything it can before the first change, then switches the device with mu_ released,
// and finally builds the new pipes under a second lock.
USBD_STATUS HostController::Impl::SelectInterface(PURB urb, std::size_t view) {
  auto& si = urb->UrbSelectInterface;
  size_t room = urb->UrbHeader.Length - offsetof(struct _URB_SELECT_INTERFACE, Interface);
  UCHAR number = si.Interface.InterfaceNumber;
  UCHAR alt = si.Interface.AlternateSetting;
  {
    std::lock_guard g(mu_);
    if (!InFunction(number, view)) return USBD_STATUS_INVALID_PARAMETER;
    // The handle of this function's own last selection.
    if (configurationValue == 0 || view >= views.size() || views[view].handle == nullptr ||
        si.ConfigurationHandle != views[view].handle) {
      // A handle from an earlier selection fails here too, because each selection replaces the
      // view's handle.
      return USBD_STATUS_INVALID_PARAMETER;
    }
    auto* cfg = HostConfiguration();
    auto* d = cfg ? USBD_ParseConfigurationDescriptorEx(cfg, cfg, number, alt, -1, -1, -1) : nullptr;
    if (d == nullptr) return USBD_STATUS_INTERFACE_NOT_FOUND;
    // Tested before the old pipes are retired, so a Length that is too small leaves the interface
    // and the device as they were.
    if (si.Interface.Length < GET_USBD_INTERFACE_SIZE(Endpoints(d).size())) return USBD_STATUS_BUFFER_TOO_SMALL;
    // The old pipes go before the device switches, so their transfers are cancelled while the old
    // setting is still active.
    RetireInterfacePipes(number);
  }
  if (ModelControl(SetupPacket{0x01, USB_REQUEST_SET_INTERFACE, alt, number, 0}, {}).stall) {
    return USBD_STATUS_STALL_PID;
  }
  std::lock_guard g(mu_);
  // The descriptor is looked up again because mu_ was released during the request, and a pointer
  // from the first scope may no longer hold.
  auto* cfg = HostConfiguration();
  auto* d = cfg ? USBD_ParseConfigurationDescriptorEx(cfg, cfg, number, alt, -1, -1, -1) : nullptr;
  if (d == nullptr) return USBD_STATUS_INTERFACE_NOT_FOUND;
  USBD_STATUS s = FillInterface(&si.Interface, room, d);
  // Recorded only on success; ResetPort replays this map after a bus reset.
  if (USBD_SUCCESS(s)) alternates[number] = alt;
  return s;
}

// Setup packet, data buffer and length of a control-kind URB.
bool HostController::Impl::BuildSetup(PURB urb, SetupPacket& s, UCHAR*& buffer, ULONG& length) {
  // Turns the URB's function code into a setup packet. The result is false for an unknown code, or
  // when data is expected but no buffer is available.
  USHORT f = urb->UrbHeader.Function;
  auto& vc = urb->UrbControlVendorClassRequest;  // the common prefix of the control URBs
  PVOID tb = vc.TransferBuffer;
  // The MDL is used only if there is no direct buffer. A failed mapping gives null, which the
  // final test rejects when the length is not zero.
  if (tb == nullptr && vc.TransferBufferMDL != nullptr) tb = MmGetSystemAddressForMdlSafe(vc.TransferBufferMDL, NormalPagePriority);
  buffer = static_cast<UCHAR*>(tb);
  length = vc.TransferBufferLength;
  // The device, interface and endpoint codes of a group are consecutive, so the distance from the
  // device code is the recipient: 0, 1 or 2.
  auto recipientOf = [](USHORT fn, USHORT dev) { return static_cast<std::uint8_t>(fn - dev); };
  switch (f) {
    case URB_FUNCTION_CONTROL_TRANSFER:
    case URB_FUNCTION_CONTROL_TRANSFER_EX: {
      // The two URB layouts keep the setup packet at different offsets.
      const UCHAR* sp = f == URB_FUNCTION_CONTROL_TRANSFER ? urb->UrbControlTransfer.SetupPacket
                                                           : urb->UrbControlTransferEx.SetupPacket;
      s = SetupPacket{sp[0], sp[1], static_cast<std::uint16_t>(sp[2] | sp[3] << 8),
                      static_cast<std::uint16_t>(sp[4] | sp[5] << 8), static_cast<std::uint16_t>(sp[6] | sp[7] << 8)};
      // The setup packet limits the data stage, so a larger client buffer does not lengthen the
      // transfer.
      length = std::min<ULONG>(length, s.wLength);
      break;
    }
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE:
    case URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT: {
      auto& d = urb->UrbControlDescriptorRequest;
      bool get = f == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE || f == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE ||
                 f == URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT;
      std::uint8_t recipient = f == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE || f == URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE ? 0
                               : f == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE || f == URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE
                                   ? 1
                                   : 2;
      // wValue has the descriptor type in the high byte and the index in the low byte: type 3 with
      // index 2 gives 0x0302. wLength has 16 bits, so longer buffers are capped at 0xFFFF.
      s = SetupPacket{static_cast<std::uint8_t>((get ? 0x80 : 0x00) | recipient),
                      static_cast<std::uint8_t>(get ? USB_REQUEST_GET_DESCRIPTOR : USB_REQUEST_SET_DESCRIPTOR),
                      static_cast<std::uint16_t>(d.DescriptorType << 8 | d.Index), d.LanguageId,
                      static_cast<std::uint16_t>(std::min<ULONG>(length, 0xFFFF))};
      break;
    }
    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
    case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_OTHER:
    case URB_FUNCTION_CLEAR_FEATURE_TO_OTHER: {
      auto& fr = urb->UrbControlFeatureRequest;
      bool set = f == URB_FUNCTION_SET_FEATURE_TO_DEVICE || f == URB_FUNCTION_SET_FEATURE_TO_INTERFACE ||
                 f == URB_FUNCTION_SET_FEATURE_TO_ENDPOINT || f == URB_FUNCTION_SET_FEATURE_TO_OTHER;
      // The codes for other recipients are not consecutive with the rest and cannot go through the
      // subtraction.
      std::uint8_t recipient = f == URB_FUNCTION_SET_FEATURE_TO_OTHER || f == URB_FUNCTION_CLEAR_FEATURE_TO_OTHER ? 3
                               : set ? recipientOf(f, URB_FUNCTION_SET_FEATURE_TO_DEVICE)
                                     : recipientOf(f, URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE);
      s = SetupPacket{recipient, static_cast<std::uint8_t>(set ? USB_REQUEST_SET_FEATURE : USB_REQUEST_CLEAR_FEATURE),
                      fr.FeatureSelector, fr.Index, 0};
      // Feature requests have no data stage, so whatever buffer the URB names is ignored.
      buffer = nullptr;
      length = 0;
      break;
    }
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_GET_STATUS_FROM_OTHER: {
      // A status reply is two bytes, and the length is capped to match.
      std::uint8_t recipient = f == URB_FUNCTION_GET_STATUS_FROM_OTHER ? 3 : recipientOf(f, URB_FUNCTION_GET_STATUS_FROM_DEVICE);
      s = SetupPacket{static_cast<std::uint8_t>(0x80 | recipient), USB_REQUEST_GET_STATUS, 0,
                      urb->UrbControlGetStatusRequest.Index, 2};
      length = std::min<ULONG>(length, 2);
      break;
    }
    case URB_FUNCTION_GET_CONFIGURATION:
      s = SetupPacket{0x80, USB_REQUEST_GET_CONFIGURATION, 0, 0, 1};
      length = std::min<ULONG>(length, 1);
      break;
    case URB_FUNCTION_GET_INTERFACE:
      s = SetupPacket{0x81, USB_REQUEST_GET_INTERFACE, 0, urb->UrbControlGetInterfaceRequest.Interface, 1};
      length = std::min<ULONG>(length, 1);
      break;
    default: {  // vendor and class requests
      std::uint8_t type;
      std::uint8_t recipient;
      // The range tests must come before the subtraction, which is only meaningful inside a group
      // of consecutive codes.
      if (f >= URB_FUNCTION_VENDOR_DEVICE && f <= URB_FUNCTION_VENDOR_ENDPOINT) {
        type = 0x40;
        recipient = static_cast<std::uint8_t>(f - URB_FUNCTION_VENDOR_DEVICE);
      } else if (f >= URB_FUNCTION_CLASS_DEVICE && f <= URB_FUNCTION_CLASS_ENDPOINT) {
        type = 0x20;
        recipient = static_cast<std::uint8_t>(f - URB_FUNCTION_CLASS_DEVICE);
      } else if (f == URB_FUNCTION_VENDOR_OTHER) {
        type = 0x40;
        recipient = 3;
      } else if (f == URB_FUNCTION_CLASS_OTHER) {
        type = 0x20;
        recipient = 3;
      } else {
        return false;
      }
      // The function code does not tell the direction of a class or vendor request, so it comes
      // from the transfer flags.
      bool in = (vc.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
      // A class request that reads from an interface becomes 0x80 | 0x20 | 0x01 = 0xA1, before the
      // client's reserved bits are added.
      s = SetupPacket{static_cast<std::uint8_t>((in ? 0x80 : 0) | type | recipient | vc.RequestTypeReservedBits), vc.Request,
                      vc.Value, vc.Index, static_cast<std::uint16_t>(std::min<ULONG>(length, 0xFFFF))};
      break;
    }
  }
  // A request without data needs no buffer.
  return length == 0 || buffer != nullptr;
}

// Runs a control-kind URB against the model; returns the URB status.
USBD_STATUS HostController::Impl::RunControl(PURB urb, const std::optional<Fault>& fault, std::size_t view) {
  // Selections and pipe resets are handled first and ignore the fault argument; only ordinary
  // control transfers can be made to stall by it.
  USHORT f = urb->UrbHeader.Function;
  if (f == URB_FUNCTION_SELECT_CONFIGURATION) return SelectConfiguration(urb, view);
  if (f == URB_FUNCTION_SELECT_INTERFACE) return SelectInterface(urb, view);
  if (IsPipeReset(f)) {
    std::uint8_t address;
    // A plain SYNC_RESET_PIPE resets the host side and sends nothing to the device.
    bool clearHalt = f != URB_FUNCTION_SYNC_RESET_PIPE;
    {
      std::lock_guard g(mu_);
      // The handle is only compared with the map's keys, so one whose pipe has been retired is
      // refused without being dereferenced.
      auto it = pipes.find(static_cast<Pipe*>(urb->UrbPipeRequest.PipeHandle));
      if (it == pipes.end()) return USBD_STATUS_INVALID_PIPE_HANDLE;
      FailAllLocked(STATUS_CANCELLED, USBD_STATUS_CANCELED, it->first);
      it->second->halted = false;
      it->second->streaming = false;
      // The address is copied because the request is sent after mu_ is released, when the pipe may
      // already have been retired.
      address = it->second->address;
      // An isochronous endpoint has no halt feature: resetting its pipe resets the
      // host side only.
      if (f == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL && it->second->type == USB_ENDPOINT_TYPE_ISOCHRONOUS) {
        clearHalt = false;
      }
    }
    if (clearHalt) {
      // Recipient 2 is an endpoint, and wIndex carries its address with the direction bit, such as
      // 0x81.
      if (ModelControl(SetupPacket{0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, address, 0}, {}).stall) {
        return USBD_STATUS_STALL_PID;
      }
    }
    return USBD_STATUS_SUCCESS;
  }
  SetupPacket s;
  UCHAR* buffer = nullptr;
  ULONG length = 0;
  if (!BuildSetup(urb, s, buffer, length)) return USBD_STATUS_INVALID_PARAMETER;
  auto& vc = urb->UrbControlVendorClassRequest;
  if (composite) {
    // Another function's interface or endpoint is not this function's to touch.
    if (OutsideFunction(s, view)) {
      // Failed transfers report zero bytes, so the client does not take its requested length for
      // data moved.
      vc.TransferBufferLength = 0;
      return USBD_STATUS_INVALID_PARAMETER;
    }
    // The configuration descriptor comes from the parent, filtered to the function.
    if (s.bmRequestType == 0x80 && s.bRequest == USB_REQUEST_GET_DESCRIPTOR &&
        (s.wValue >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
      // A split device has exactly one configuration, so any index but 0 is answered with a stall.
      if ((s.wValue & 0xFF) != 0) {
        vc.TransferBufferLength = 0;
        return USBD_STATUS_STALL_PID;
      }
      const auto& mine = views[view].configuration;
      // A short buffer gets the beginning only. A client that first reads 9 bytes sees the
      // filtered total length there and can size its second read from it.
      ULONG n = std::min<ULONG>(length, static_cast<ULONG>(mine.size()));
      if (n > 0) std::memcpy(buffer, mine.data(), n);
      vc.TransferBufferLength = n;
      return USBD_STATUS_SUCCESS;
    }
  }
  if (fault && fault->kind == FaultKind::kStall) {
    vc.TransferBufferLength = 0;
    return USBD_STATUS_STALL_PID;
  }
  std::span<const std::uint8_t> out;
  // The model receives data only for an OUT request; for an IN request the span stays empty.
  if (!s.IsIn() && buffer != nullptr) out = std::span<const std::uint8_t>(buffer, length);
  ControlReply reply = ModelControl(s, out);
  if (reply.stall) {
    vc.TransferBufferLength = 0;
    return USBD_STATUS_STALL_PID;
  }
  if (s.IsIn()) {
    // Neither side is overrun: an 18-byte reply to an 8-byte buffer copies 8 bytes and reports 8,
    // and a shorter reply reports its own size.
    ULONG n = std::min<ULONG>(length, static_cast<ULONG>(reply.data.size()));
    if (n > 0) std::memcpy(buffer, reply.data.data(), n);
    vc.TransferBufferLength = n;
  } else {
    // An accepted OUT request counts as sent in full, with the length BuildSetup settled on, which
    // may be less than the client's buffer.
    vc.TransferBufferLength = length;
  }
  return USBD_STATUS_SUCCESS;
}

}  // namespace platform::usb
