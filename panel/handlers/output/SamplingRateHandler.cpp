/*
 * Shows and changes an endpoint's stream format. A refresh takes the slot positions once, lays out
 * the supported rates, selects the radio buttons and then updates the depth options and the
 * pictures, reading the current format from the driver instead of keeping its own copy. A click
 * writes one property, redraws the page or just its depth part from what the device then reports,
 * and notifies the owner. Polling compares unrecorded device reads with the cache, which the
 * getters update as the page is drawn.
 */
#include "SamplingRateHandler.h"

#include <string>

#include "DriverInstance.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinCtrl.h"
#include "SkinRadioButton.h"

namespace {

constexpr const char16_t* kRateProperty = u"DevSampleRateControl";
constexpr const char16_t* kDepthProperty = u"DevBitDepthControl";
constexpr const char16_t* kInteractiveProperty = u"DTSInteractiveControl";
constexpr const char16_t* kChannelsProperty = u"DevChannelNumControl";
constexpr const char16_t* kSupportQuery = u"IsSupportFormat";
constexpr int kIntegerType = 1;
constexpr int kFormatQueryKind = 4;

// The canvases whose positions become the slots, slot 0 first.
constexpr const char16_t* kSlotCanvases[8] = {u"Canvas16000", u"Canvas96000",  u"Canvas44100", u"Canvas176400",
                                              u"Canvas48000", u"Canvas192000", u"Canvas88200", u"Canvas384000"};

// The three-element arrays in UpdateBitDepthOptions use the same index as this list.
constexpr int kBitDepths[3] = {16, 24, 32};

// One integer of `size` bytes (4 or 2) of the current endpoint: from the device
// (recorded in the cache or not) or from the cache; 0 when it cannot be read.
INT32 ReadInteger(const char16_t* name, int size, int record, int fromCache) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return 0;
  // The buffer's type has to match the byte count given to the driver, hence a separate branch for
  // 2-byte properties.
  if (size == 2) {
    INT16 value = 0;
    void* out = &value;
    return driver->GetProperty(name, &out, kIntegerType, 2, nullptr, 0, 0, record, fromCache) == 0 ? value : 0;
  }
  INT32 value = 0;
  void* out = &value;
  return driver->GetProperty(name, &out, kIntegerType, 4, nullptr, 0, 0, record, fromCache) == 0 ? value : 0;
}

// Without a driver the result is kPropertyNoEndpoint, otherwise it is the driver's own result.
// With size 2 just the low 16 bits of the value are sent.
int WriteInteger(const char16_t* name, INT32 value, int size) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return kPropertyNoEndpoint;
  if (size == 2) {
    const auto narrow = static_cast<INT16>(value);
    return driver->SetProperty(name, &narrow, kIntegerType, 2, nullptr, 0, 0);
  }
  return driver->SetProperty(name, &value, kIntegerType, 4, nullptr, 0, 0);
}

// Widening each character is enough because the digits are plain ASCII. 24 becomes u"24", from
// which callers build names such as "Canvas24" and "BitDepth24".
std::u16string Number(int value) {
  std::u16string out;
  const std::string digits = std::to_string(value);
  for (char c : digits) out += static_cast<char16_t>(c);
  return out;
}

void SelectRadio(CxSkinCtrl* control) {
  // The cast yields null for a missing control as well as for one that is not a radio button, so
  // callers can pass a FindControl result unchecked.
  if (auto* radio = dynamic_cast<CxSkinRadioButton*>(control)) radio->Select(0);
}

}  // namespace

CSamplingRateHandler::CSamplingRateHandler() { m_name = u"SamplingRateHandler"; }

CSamplingRateHandler::~CSamplingRateHandler() = default;

void CSamplingRateHandler::NotifyOwnerOf(const char16_t* property, int notify) {
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(property, notify);
}

int CSamplingRateHandler::SetSampleRate(int rate) { return WriteInteger(kRateProperty, rate, 4); }

int CSamplingRateHandler::GetSampleRate() { return ReadInteger(kRateProperty, 4, 1, 0); }

int CSamplingRateHandler::SetBitDepth(int bits) {
  const int result = WriteInteger(kDepthProperty, bits, 2);
  NotifyOwnerOf(kDepthProperty, 0);
  return result;
}

short CSamplingRateHandler::GetBitDepth() { return static_cast<short>(ReadInteger(kDepthProperty, 2, 1, 0)); }

int CSamplingRateHandler::IsDtsInteractiveSupported() {
  IDriverInstance* driver = GetDriverInstance();
  return driver != nullptr ? driver->IsFeatureSupported(u"IsSupportDTSInteractive") : 0;
}

int CSamplingRateHandler::SetDtsInteractive(int on) { return WriteInteger(kInteractiveProperty, on ? 1 : 0, 4); }

int CSamplingRateHandler::IsDtsInteractiveOn() {
  // The property is not read at all on an endpoint without the feature.
  if (IsDtsInteractiveSupported() == 0) return 0;
  return ReadInteger(kInteractiveProperty, 4, 1, 0) == 1 ? 1 : 0;
}

int CSamplingRateHandler::GetChannelCount() { return ReadInteger(kChannelsProperty, 2, 1, 0); }

int CSamplingRateHandler::IsFormatSupported(int channels, int bits, int rate) {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return 0;
  // The three values travel to the driver as one structure in the auxiliary buffer. Channels and
  // bits are narrowed to 16 bits, the rate keeps 32.
  FormatQuery query{static_cast<UINT16>(channels), static_cast<UINT16>(bits), static_cast<UINT32>(rate)};
  void* aux = &query;
  INT32 answer = 0;
  void* out = &answer;
  const int result =
      driver->GetProperty(kSupportQuery, &out, kIntegerType, 4, &aux, kFormatQueryKind, sizeof(query), 1, 0);
  return result == 0 && answer == 1 ? 1 : 0;
}

// Has to run before LayoutRateOptions, which moves these same canvases: a later capture would
// store the moved positions as slots.
void CSamplingRateHandler::CaptureSlotPositions() {
  if (m_positionsCaptured != 0) return;
  m_positionsCaptured = 1;
  for (int slot = 0; slot < 8; ++slot) {
    if (CxSkinCtrl* canvas = FindControl(kSlotCanvases[slot])) canvas->GetPosition(&m_slots[slot]);
  }
}

void CSamplingRateHandler::LayoutRateOptions() {
  const int channels = GetChannelCount();
  const int bits = GetBitDepth();
  // Advances only for a supported rate whose canvas exists, so hidden rates leave no gap. If just
  // 44100, 48000 and 96000 are supported, they take slots 0, 1 and 2, the original places of
  // "Canvas16000", "Canvas96000" and "Canvas44100".
  int slot = 0;
  for (const SampleRateControlNames& row : kSampleRateTable) {
    const int supported = IsFormatSupported(channels, bits, row.rate);
    CxSkinCtrl* canvas = FindControl(row.canvas);
    if (canvas == nullptr) continue;
    canvas->SetEnabled(TRUE, FALSE);
    if (supported) {
      canvas->MoveTo(m_slots[slot].x, m_slots[slot].y);
      canvas->SetVisible(TRUE, FALSE);
      ++slot;
    } else {
      canvas->SetVisible(FALSE, FALSE);
    }
  }
}

void CSamplingRateHandler::UpdateBitDepthOptions(int enable) {
  if (CxSkinCtrl* section = FindControl(u"CanvasBitDepth")) section->SetEnabled(enable ? TRUE : FALSE, FALSE);
  if (enable) {
    const int channels = GetChannelCount();
    const int rate = GetSampleRate();
    int supported[3] = {};
    CxSkinCtrl* canvases[3] = {};
    int count = 0;
    for (int i = 0; i < 3; ++i) {
      supported[i] = IsFormatSupported(channels, kBitDepths[i], rate);
      canvases[i] = FindControl(u"Canvas" + Number(kBitDepths[i]));
      if (canvases[i] == nullptr) continue;
      canvases[i]->SetEnabled(TRUE, FALSE);
      // Counts only depths that are both supported and present in the skin, as a missing canvas
      // has already been skipped.
      if (supported[i]) ++count;
    }
    // A second pass is needed because each canvas's visibility depends on the final count. With 16
    // and 24 supported both show; with 16 alone the count is 1 and all are hidden, since there is
    // nothing to choose.
    for (int i = 0; i < 3; ++i) {
      if (canvases[i] != nullptr) canvases[i]->SetVisible(supported[i] && count >= 2 ? TRUE : FALSE, TRUE);
    }
    if (CxSkinCtrl* picture = FindControl(u"DiagramBits")) picture->SetVisible(count >= 2 ? TRUE : FALSE, TRUE);
  }
  // Outside the branch on purpose of order: it follows the section's SetEnabled and runs for both
  // values of `enable`.
  if (CxSkinCtrl* picture = FindControl(u"DiagramBits")) picture->SetEnabled(TRUE, FALSE);
}

void CSamplingRateHandler::ShowDiagram(int bitDepths) {
  CxSkinCtrl* chosen = nullptr;
  if (bitDepths == 0) {
    const int rate = GetSampleRate();
    CxSkinCtrl* fallback = nullptr;  // the 44100 Hz picture
    for (int i = 0; i < 8; ++i) {
      CxSkinCtrl* diagram = FindControl(kSampleRateTable[i].diagram);
      // Every rate picture is hidden first, and the chosen one is shown again at the end.
      if (diagram != nullptr) diagram->SetVisible(FALSE, FALSE);
      if (rate == kSampleRateTable[i].rate) chosen = diagram;
      if (kSampleRateTable[i].rate == 44100) fallback = diagram;
    }
    // A rate the table does not list, or one whose picture the skin lacks, shows the
    // 44.1 kHz picture, as its radio falls back to "Hz44100".
    if (chosen == nullptr) chosen = fallback;
  } else {
    const int bits = GetBitDepth();
    if (CxSkinCtrl* d32 = FindControl(u"Diagram32Bits")) {
      if (bits == 32)
        chosen = d32;
      else
        d32->SetVisible(FALSE, FALSE);
    }
    if (CxSkinCtrl* d24 = FindControl(u"Diagram24Bits")) {
      if (bits == 24)
        chosen = d24;
      else
        d24->SetVisible(FALSE, FALSE);
    }
    // The 16-bit picture must be tested last, because it also steps in when nothing was chosen
    // before. A depth of 0 from a failed read, or 24 in a skin without "Diagram24Bits", ends up
    // here.
    if (CxSkinCtrl* d16 = FindControl(u"Diagram16Bits")) {
      if (bits == 16 || chosen == nullptr)
        chosen = d16;  // the 16-bit picture
      else
        d16->SetVisible(FALSE, FALSE);
    }
  }
  if (chosen != nullptr) {
    chosen->SetVisible(TRUE, TRUE);
    chosen->SetEnabled(TRUE, FALSE);
  }
}

void CSamplingRateHandler::Refresh() {
  // Slots come first, then the layout that uses them. The radio buttons and pictures follow, and
  // the panel is invalidated once at the end.
  CaptureSlotPositions();
  LayoutRateOptions();

  int enableBitDepths = 1;
  bool rateChosen = false;
  if (CxSkinCtrl* canvas = FindControl(u"CanvasDTSInteractive")) {
    const int supported = IsDtsInteractiveSupported();
    canvas->SetVisible(supported ? TRUE : FALSE, FALSE);
    if (supported && IsDtsInteractiveOn()) {
      enableBitDepths = 0;
      if (CxSkinCtrl* option = FindControl(u"DTSInteractive")) {
        SelectRadio(option);
        // Set only when the option's control was found. Without it the radio button of the current
        // rate is still selected below, though the depths stay disabled.
        rateChosen = true;  // the option stands for the rate
      }
    }
  }
  if (!rateChosen) {
    const int rate = GetSampleRate();
    CxSkinCtrl* button = nullptr;
    for (const SampleRateControlNames& row : kSampleRateTable) {
      if (row.rate != rate) continue;
      button = FindControl(row.button);
      break;
    }
    // Covers both a rate missing from the table, including 0 from a failed read, and a listed rate
    // whose button the skin lacks.
    if (button == nullptr) button = FindControl(u"Hz44100");
    SelectRadio(button);
  }

  const short bits = GetBitDepth();
  // Depths other than 24 and 32 select the 16-bit button, 0 from a failed read included.
  SelectRadio(FindControl(bits == 24 ? u"BitDepth24" : bits == 32 ? u"BitDepth32" : u"BitDepth16"));
  UpdateBitDepthOptions(enableBitDepths);
  ShowDiagram(0);
  ShowDiagram(1);
  if (m_panel != nullptr) m_panel->Invalidate(FALSE);
}

int CSamplingRateHandler::PollState() {
  for (const auto& [name, size] : {std::pair{kRateProperty, 4}, std::pair{kDepthProperty, 2}}) {
    // The first read asks the device without recording, the second asks the cache. Recording here
    // would make the two agree and hide the change. Reads that both fail give 0 and 0, which
    // counts as no change.
    if (ReadInteger(name, size, 0, 0) != ReadInteger(name, size, 0, 1)) return 1;
  }
  return 0;
}

int CSamplingRateHandler::OnButtonClick(const std::u16string& name) {
  ISamplingRateHandler* self = this;
  if (name == u"DTSInteractive") {
    self->SetDtsInteractive(1);
    // The write's result is ignored. The refresh reads the option back, so the page shows the
    // device's state before the owner is notified.
    Refresh();
    NotifyOwnerOf(kRateProperty, 1);
    NotifyOwnerOf(kInteractiveProperty, 1);
    return 1;
  }
  for (int bits : kBitDepths) {
    if (name != u"BitDepth" + Number(bits)) continue;
    self->SetBitDepth(bits);
    // A depth change redraws only the depth picture and options, leaving the rate layout and radio
    // buttons as they are. SetBitDepth has already sent the depth notice.
    ShowDiagram(1);
    UpdateBitDepthOptions(1);
    if (m_panel != nullptr) m_panel->Invalidate(FALSE);
    NotifyOwnerOf(kRateProperty, 1);
    NotifyOwnerOf(kInteractiveProperty, 1);
    return 1;
  }
  for (const SampleRateControlNames& row : kSampleRateTable) {
    if (name != row.button) continue;
    self->SetSampleRate(row.rate);
    NotifyOwnerOf(kRateProperty, 1);
    // The rate layout, depth options and pictures are all rebuilt, because the supported depths
    // are queried at the current rate.
    Refresh();
    NotifyOwnerOf(kRateProperty, 1);
    NotifyOwnerOf(kInteractiveProperty, 1);
    return 1;
  }
  // Reached only when the name matches none of the page's buttons, which tells the caller that the
  // click was not handled here.
  return 0;
}
