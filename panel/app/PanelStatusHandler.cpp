#include "PanelStatusHandler.h"

#include "DriverInstance.h"
#include "PanelShell.h"
#include "SkinCtrl.h"
#include "SkinText.h"

namespace {

constexpr const char16_t* kChannelProperty = u"DevChannelNumControl";
constexpr const char16_t* kRenderMethod = u"Render_Method";
constexpr const char16_t* kCaptureMethod = u"Capture_Method";
constexpr const char16_t* kEchoSwitch = u"Enable_MICECHO";
constexpr const char16_t* kMagicVoiceSwitch = u"Enable_MAGICVOICE";
constexpr const char16_t* kVirtualSurroundSwitch = u"Enable_TARNEL_HPSPK_LFX";
constexpr const char16_t* kVirtualSurroundHeadphone = u"TARNEL_HPSPK_USEHP";
constexpr const char16_t* kSoundStageSwitch = u"Enable_SURRSENS_LFX";
constexpr const char16_t* kNeoPcSwitch = u"Enable_NEOPC_LFX";
constexpr const char16_t* kAiNoiseReductionSwitch = u"AI_NR_Enable";
constexpr int kAiNoiseReductionFeature = 14;
constexpr int kGroupColumnWidth = 25;
constexpr int kGroupRows = 3;

bool IsRecordingRow(int row) { return row < kFirstPlaybackEffectRow; }

// One integer read of the default playback (or recording) endpoint: 0 on success.
int ReadDefault(IDriverInstance* driver, bool recording, const char16_t* name, void* value, int size, int updateCache,
                int fromCache) {
  void* out = value;
  return recording ? driver->GetDefaultCaptureProperty(name, &out, 1, size, nullptr, 0, 0, updateCache, fromCache)
                   : driver->GetDefaultRenderProperty(name, &out, 1, size, nullptr, 0, 0, updateCache, fromCache);
}

// The current channel count of the default playback endpoint, 2 when unreadable.
int CurrentChannels(IDriverInstance* driver, int updateCache) {
  UINT16 channels = 0;
  return ReadDefault(driver, false, kChannelProperty, &channels, 2, updateCache, 0) == 0 ? channels : 2;
}

// Whether a device read of a property differs from the cached one.
template <class Value>
bool DiffersFromCache(const Value& read) {
  return read(0) != read(1);
}

}  // namespace

std::vector<std::u16string> SplitAtBar(const std::u16string& text) {
  std::vector<std::u16string> parts;
  if (text.empty()) return parts;
  std::size_t from = 0;
  for (std::size_t bar = text.find(u'|'); bar != std::u16string::npos; bar = text.find(u'|', from)) {
    parts.push_back(text.substr(from, bar - from));
    from = bar + 1;
  }
  parts.push_back(text.substr(from));
  return parts;
}

void CPanelStatusHandler::Refresh() {
  UpdateEndpointNames();
  UpdateChannelCount();
  UpdateSampleRate();
  UpdateEffectFlags();
  LayoutEffectGroups();
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

void CPanelStatusHandler::ApplyLanguage() {
  RetranslatePanel(m_panel, 1);
  // The endpoint names have keys of their own; the texts' reverse look-up can land on
  // another key of the same text.
  UpdateEndpointNames();
}

void CPanelStatusHandler::UpdateEndpointNames() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  const struct {
    const char16_t* element;
    const char16_t* caption;
    std::u16string name;
  } methods[] = {{kRenderMethod, u"PlaybackCaption", driver->GetDefaultRenderName()},
                 {kCaptureMethod, u"RecordingCaption", driver->GetDefaultCaptureName()}};
  for (const auto& method : methods) {
    // A device without a default endpoint of a direction (one with no input at all)
    // shows no caption over an empty field.
    if (CxSkinCtrl* caption = FindControl(method.caption)) caption->SetVisible(method.name.empty() ? 0 : 1, 1);
    CxSkinCtrl* text = FindControl(method.element);
    if (text == nullptr) continue;
    if (method.name.empty()) {
      text->SetText(u"");
      continue;
    }
    for (int row = 0; row < kFirstEffectRow; ++row) {
      if (method.name == kStatusEffectTable[row].property) {
        // In the language shown, as every other text of the panel; the table's text
        // where the language has none.
        CPanelShell* app = ThePanelShell();
        const std::u16string translated =
            app != nullptr ? app->GetString(std::u16string(u"ml_Status_Endpoint_") + kEndpointDisplayNames[row].key)
                           : std::u16string();
        text->SetText(translated.empty() ? std::u16string(kEndpointDisplayNames[row].text) : translated);
        break;
      }
    }
  }
}

void CPanelStatusHandler::UpdateChannelCount() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  UINT16 channels = 0;
  const bool read = ReadDefault(driver, false, kChannelProperty, &channels, 2, 1, 0) == 0;
  const std::u16string current = read ? FormatString(u"%d", channels) : std::u16string();
  const std::u16string largest = FormatString(u"%d", driver->GetMaxChannelCount(0));
  // The configuration the endpoint runs in, lit; an unreadable one, or one without a
  // label, leaves the best one it offers, greyed.
  bool currentHasLabel = false;
  for (const ChannelCountName& row : kChannelCountNames)
    if (current == row.count && FindControl(row.label) != nullptr) currentHasLabel = true;
  const std::u16string& shownCount = currentHasLabel ? current : largest;
  RECT first{0, 0, 0, 0};
  for (std::size_t i = 0; i < std::size(kChannelCountNames); ++i) {
    const ChannelCountName& row = kChannelCountNames[i];
    if (CxSkinCtrl* label = FindControl(row.label)) {
      label->SetVisible(shownCount == row.count ? 1 : 0, 1);
      label->SetEnabled(current == row.count ? 1 : 0, 0);
      if (i == 0) label->GetRect(&first);
      // The one label shown always stands at the first label's place.
      if (shownCount == row.count) label->SetRect(first, 0);
    }
    // The first row has no separator: an empty name would find an unnamed control.
    const char16_t* separator = kChannelSeparatorNames[i].separator;
    if (CxSkinCtrl* control = separator[0] != 0 ? FindControl(separator) : nullptr) control->SetVisible(0, 1);
  }
}

void CPanelStatusHandler::UpdateSampleRate() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return;
  CxSkinCtrl* value = FindControl(kSampleRateStatusNames[1]);
  UINT32 rate = 0;
  if (ReadDefault(driver, false, kSampleRateStatusNames[0], &rate, 4, 1, 0) != 0) {
    for (const SampleRateUnitName& row : kSampleRateUnitNames) {
      if (CxSkinCtrl* unit = FindControl(row.unit)) unit->SetVisible(0, 0);
    }
    if (value != nullptr) value->SetText(u"");
    return;
  }
  if (value == nullptr) return;
  const UINT32 kilohertz = rate / 1000;
  const std::u16string text = rate / 100 == kilohertz * 10 ? FormatString(u"%u", kilohertz)
                                                           : FormatString(u"%u.%u", kilohertz, (rate / 100) % 10);
  // The unit placed for the rate's value text; a rate the table does not list (16 or
  // 32 kHz, say) takes the one placed for a text of its width, so no rate the device
  // runs at is shown without its unit.
  const std::u16string hundreds = FormatString(u"%u", rate / 100);
  const char16_t* unitName = text.size() <= 2 ? u"KHz3" : text.size() <= 4 ? u"KHz2" : u"KHz";
  for (const SampleRateUnitName& row : kSampleRateUnitNames)
    if (hundreds == row.rate) unitName = row.unit;
  // Three rows share one unit element and two another: each element is shown or
  // hidden once.
  for (const SampleRateUnitName& row : kSampleRateUnitNames) {
    if (CxSkinCtrl* unit = FindControl(row.unit)) unit->SetVisible(std::u16string(row.unit) == unitName ? 1 : 0, 0);
  }
  value->SetText(text);
}

int CPanelStatusHandler::IsEffectApplicable(int row) {
  if (row < kFirstEffectRow || row >= kStatusEffectRows) return 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return 0;
  const std::u16string endpoint = IsRecordingRow(row) ? driver->GetDefaultCaptureName() : driver->GetDefaultRenderName();
  if (endpoint.empty()) return 0;
  return driver->IsFeatureSupported((endpoint + kStatusEffectTable[row].feature).c_str()) ? 1 : 0;
}

int CPanelStatusHandler::IsEffectOn(int row) {
  if (row < kFirstEffectRow || row >= kStatusEffectRows) return 0;
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return 0;
  const std::u16string property = kStatusEffectTable[row].property;
  INT32 value = 0;
  if (IsRecordingRow(row)) {
    int result = ReadDefault(driver, true, property.c_str(), &value, 4, 1, 0);
    // The echo's label is lit by the magic voice too.
    if (property == kEchoSwitch && (result != 0 || value == 0)) {
      value = 0;
      result = ReadDefault(driver, true, kMagicVoiceSwitch, &value, 4, 1, 0);
    }
    if (property == kAiNoiseReductionSwitch) driver->SyncHidFeature(kAiNoiseReductionFeature, 1);
    return result == 0 ? value : 0;
  }
  if (ReadDefault(driver, false, property.c_str(), &value, 4, 1, 0) != 0) return 0;
  if (value != 0 && (property == kSoundStageSwitch || property == kNeoPcSwitch)) {
    const int channels = CurrentChannels(driver, 0);
    if (property == kSoundStageSwitch && channels > 2) return 0;
    if (property == kNeoPcSwitch && channels <= 2) return 0;
  }
  return value;
}

void CPanelStatusHandler::UpdateEffectFlags() {
  for (int row = kFirstEffectRow; row < kStatusEffectRows; ++row) {
    CxSkinCtrl* label = FindControl(kStatusEffectTable[row].label);
    if (label == nullptr) continue;
    const int applicable = IsEffectApplicable(row);
    label->SetVisible(applicable, 1);
    // An available effect that is off shows greyed.
    if (applicable) label->SetEnabled(IsEffectOn(row) ? 1 : 0, 0);
  }
}

void CPanelStatusHandler::LayoutEffectGroups() {
  for (const StatusPanelGroup& group : kStatusPanelGroups) {
    RECT panel{0, 0, 0, 0};
    if (CxSkinCtrl* wrap = FindControl(group.wrapPanel)) wrap->GetRect(&panel);
    const int rowHeight = (panel.bottom - panel.top) / kGroupRows;
    int x = 0, r = 0;
    bool used = false;
    for (const std::u16string& name : SplitAtBar(group.labels)) {
      CxSkinCtrl* label = FindControl(name);
      bool slot = label != nullptr && label->IsVisible();
      // The magic voice's label shares the echo's slot and stays where it is.
      if (name == u"KR") {
        CxSkinCtrl* magicVoice = FindControl(u"MV");
        slot = slot || (magicVoice != nullptr && magicVoice->IsVisible());
      }
      if (!slot) continue;
      used = true;
      if (label != nullptr) label->MoveTo(x, r * rowHeight);
      if (++r == kGroupRows) {
        r = 0;
        x += kGroupColumnWidth;
      }
    }
    if (CxSkinCtrl* title = FindControl(group.title)) title->SetVisible(used ? 1 : 0, 1);
  }
}

int CPanelStatusHandler::PollState() {
  IDriverInstance* driver = GetDriverInstance();
  if (driver == nullptr) return 0;
  const auto defaultRead = [driver](const char16_t* name, int size) {
    return [driver, name, size](int fromCache) {
      UINT32 value = 0;
      ReadDefault(driver, false, name, &value, size, 0, fromCache);
      return value;
    };
  };
  if (DiffersFromCache(defaultRead(kChannelProperty, 2))) return 1;
  if (DiffersFromCache(defaultRead(kSampleRateStatusNames[0], 4))) return 1;
  const std::u16string capture = driver->GetDefaultCaptureName();
  const std::u16string render = driver->GetDefaultRenderName();
  for (int row = kFirstEffectRow; row < kStatusEffectRows; ++row) {
    if (FindControl(kStatusEffectTable[row].label) == nullptr || !IsEffectApplicable(row)) continue;
    const int type = driver->EndpointTypeFromPrefix((IsRecordingRow(row) ? capture : render).c_str());
    const auto typedRead = [driver, type](const char16_t* name) {
      return [driver, type, name](int fromCache) {
        INT32 value = 0;
        void* out = &value;
        driver->GetPropertyByType(type, name, &out, 1, 4, nullptr, 0, 0, 0, fromCache);
        return value;
      };
    };
    const char16_t* property = kStatusEffectTable[row].property;
    if (DiffersFromCache(typedRead(property))) return 1;
    const std::u16string name = property;
    if (name == kEchoSwitch && DiffersFromCache(typedRead(kMagicVoiceSwitch))) return 1;
    if (name == kVirtualSurroundSwitch && DiffersFromCache(typedRead(kVirtualSurroundHeadphone))) return 1;
  }
  return 0;
}

void CPanelStatusHandler::OnPropertyChanged(const std::u16string& property) {
  if (property.empty()) {
    Refresh();
    return;
  }
  if (property == kChannelProperty) {
    UpdateChannelCount();
    // The DTS labels follow the channel count.
    UpdateEffectFlags();
    if (CxSkinCtrl* label = FindControl(u"7.1")) label->Redraw(0);
    return;
  }
  if (property == kSampleRateStatusNames[0]) {
    UpdateSampleRate();
    if (CxSkinCtrl* value = FindControl(kSampleRateStatusNames[1])) value->Redraw(0);
    return;
  }
  CxSkinCtrl* last = nullptr;
  bool matched = false;
  for (int row = kFirstEffectRow; row < kStatusEffectRows; ++row) {
    if (property != kStatusEffectTable[row].property) continue;
    matched = true;
    last = FindControl(kStatusEffectTable[row].label);
    if (last != nullptr) last->SetEnabled(IsEffectOn(row) ? 1 : 0, 0);
  }
  if (matched && last != nullptr) last->Redraw(0);
}
