/*
 * Connects the sound-stage page's controls to eight driver properties. Clicks and slider moves
 * reach a setter, which writes the property and tells the owner; Refresh goes the other way,
 * filling the controls through the getters. The listening mode also decides which diagram is
 * visible and, through IsControlEnabled, whether two of the canvases work. PollState compares the
 * driver with the cached values, and SyncOnStartup writes starting values by endpoint type without
 * needing a handler object.
 */
#include "DTSSSHandler.h"

#include "EffectProperty.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SkinSlider.h"

namespace ep = effect_property;

namespace {

constexpr const char16_t* kSsEnable = u"Enable_SURRSENS_LFX";
constexpr const char16_t* kUseHeadphone = u"Enable_SURRSENS_USEHP";
constexpr const char16_t* kContentType = u"SURRSENS_CONTENTTYPE";
constexpr const char16_t* kExpansion = u"SURRSENS_EXPFACTOR";
constexpr const char16_t* kSpeakerAngle = u"SURRSENS_SPEAKERANGLE";
constexpr const char16_t* kDialogClarity = u"ENABLE_SURRSENS_DIALOGCLARITY";
constexpr const char16_t* kDialogClarityGain = u"SURRSENS_DIALOGCLARITY_GAIN";
constexpr const char16_t* kMixLfe = u"SURRSENS_MIXLFE";
constexpr const char16_t* kSsChannelCount = u"DevChannelNumControl";
constexpr int kSsType = 1;
// The one starting value that is not 0, which is why SyncOnStartup writes it outside its loop.
constexpr int kStartupAngle = 5;

int SsGet(const char16_t* name) {
  // The 0 is what a failed read hands back, so callers cannot tell an unread property from one
  // that holds 0.
  INT32 value = 0;
  ep::Read(name, kSsType, 1, 0, &value);
  return value;
}

}  // namespace

// The endpoint classes derived from this one assign their own name afterwards, as a base
// constructor runs first.
CDTSSSHandler::CDTSSSHandler() { m_name = u"DTSSSHandler"; }

CDTSSSHandler::~CDTSSSHandler() = default;

void CDTSSSHandler::RedrawPanel() {
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

// ---- IDTSSSHandler --------------------------------------------------------------------

int CDTSSSHandler::SetAndNotify(const char16_t* property, int value) {
  // The result is kept across the notification so that the caller still gets the write's own
  // answer.
  const int result = ep::Write(property, value, kSsType);
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(property, 0);
  return result;
}

int CDTSSSHandler::ToggleEnable() {
  // Taken from the driver and not from the button, unlike the two check boxes. An unreadable
  // switch counts as off, so the click tries to turn the effect on.
  const INT32 value = GetEnable() == 0 ? 1 : 0;
  // Leaving here on refusal keeps the button, the canvas, virtual surround and the owner as they
  // were.
  if (const int result = ep::Write(kSsEnable, value, kSsType); result != 0) return result;
  // Only after the write has succeeded, so a refused switch-on does not cost the user the other
  // effect.
  if (value == 1) SwitchVirtualSurround();
  if (auto* button = ep::Control<CxSkinButton>(*this, u"EnableDTSSS")) button->SetPowerState(value, 0);
  if (CxSkinCtrl* canvas = FindControl(u"CanvasEnableDTSSS")) canvas->SetEnabled(value, 0);
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kSsEnable, 1);
  RedrawPanel();
  return 0;
}

int CDTSSSHandler::GetEnable() { return SsGet(kSsEnable); }

int CDTSSSHandler::SetUseHeadphone(int value) {
  const int result = SetAndNotify(kUseHeadphone, value);
  // Runs whatever the write answered and reads the mode back, so after a refusal the diagram still
  // follows what the driver holds.
  ShowDiagram(1);
  return result;
}

int CDTSSSHandler::GetUseHeadphone() { return SsGet(kUseHeadphone); }
int CDTSSSHandler::SetContentType(int value) { return SetAndNotify(kContentType, value); }
int CDTSSSHandler::GetContentType() { return SsGet(kContentType); }
int CDTSSSHandler::SetExpansionFactor(int value) { return SetAndNotify(kExpansion, value); }
int CDTSSSHandler::GetExpansionFactor() { return SsGet(kExpansion); }
int CDTSSSHandler::SetSpeakerAngle(int value) { return SetAndNotify(kSpeakerAngle, value); }
int CDTSSSHandler::GetSpeakerAngle() { return SsGet(kSpeakerAngle); }
int CDTSSSHandler::SetMixLfe(int value) { return SetAndNotify(kMixLfe, value); }
int CDTSSSHandler::GetMixLfe() { return SsGet(kMixLfe); }

int CDTSSSHandler::SetDialogClarity(int value) {
  // Any non-zero argument is stored as 1: a value of 3 writes 1 and enables the gain canvas.
  const INT32 on = value != 0 ? 1 : 0;
  if (const int result = ep::Write(kDialogClarity, on, kSsType); result != 0) return result;
  if (CxSkinCtrl* canvas = FindControl(u"CanvasDTSVoiceClarityGain")) canvas->SetEnabled(on, 1);
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kDialogClarity, 0);
  return 0;
}

int CDTSSSHandler::GetDialogClarity() { return SsGet(kDialogClarity); }
int CDTSSSHandler::SetDialogClarityGain(int value) { return SetAndNotify(kDialogClarityGain, value); }
int CDTSSSHandler::GetDialogClarityGain() { return SsGet(kDialogClarityGain); }

// ---- Display --------------------------------------------------------------------------

void CDTSSSHandler::ShowDiagram(int redraw) {
  const bool headphone = GetUseHeadphone() != 0;
  // The two diagrams take opposite visibility from a single read, so exactly one of them is meant
  // to show, with the speaker one also standing for an unreadable mode.
  if (CxSkinCtrl* diagram = FindControl(u"DiagramSpeaker")) diagram->SetVisible(headphone ? 0 : 1, 0);
  if (CxSkinCtrl* diagram = FindControl(u"DiagramHeadphone")) diagram->SetVisible(headphone ? 1 : 0, 0);
  // Both canvases depend on the listening mode, so their state has to be worked out again whenever
  // the diagram changes.
  SetControlState(u"CanvasExpanFactor", 0);
  SetControlState(u"CanvasSpeakerAngle", 0);
  if (redraw) RedrawPanel();
}

int CDTSSSHandler::IsControlEnabled(const std::u16string& name) {
  // Reads the driver again instead of taking the mode from ShowDiagram, so it gives the right
  // answer when asked on its own. Every other name is enabled here; the clarity gain canvas is
  // handled directly with SetEnabled.
  if (name == u"CanvasExpanFactor" || name == u"CanvasSpeakerAngle") return GetUseHeadphone() == 0 ? 1 : 0;
  return 1;
}

void CDTSSSHandler::Refresh() {
  INT32 channels = 0;
  ep::ReadSized(kSsChannelCount, kSsType, 2, 1, 0, &channels);
  // Exactly 2, not at least 2: with 6 channels, or with the 0 left by an unread count, the
  // controls below are skipped.
  const bool usable = channels == 2;
  ShowMainContent(usable ? 1 : 0);
  if (usable) {
    const int enable = GetEnable() != 0 ? 1 : 0;
    if (auto* button = ep::Control<CxSkinButton>(*this, u"EnableDTSSS")) button->SetPowerState(enable, 0);
    if (CxSkinCtrl* canvas = FindControl(u"CanvasEnableDTSSS")) canvas->SetEnabled(enable, 0);
    auto select = [this](const char16_t* name) {
      if (auto* radio = ep::Control<CxSkinRadioButton>(*this, name)) radio->Select(0);
    };
    select(GetUseHeadphone() != 0 ? u"ModeHeadphone" : u"ModeSpeaker");
    // No redraw is asked for, as Refresh ends with one for the whole panel.
    ShowDiagram(0);
    select(GetContentType() != 0 ? u"ContentTypeMusic" : u"ContentTypeMovie");
    const int clarity = GetDialogClarity() != 0 ? 1 : 0;
    if (auto* check = ep::Control<CxSkinButton>(*this, u"DTSVoiceClarity")) check->SetPowerState(clarity, 0);
    if (CxSkinCtrl* canvas = FindControl(u"CanvasDTSVoiceClarityGain")) canvas->SetEnabled(clarity, 0);
    if (auto* check = ep::Control<CxSkinButton>(*this, u"MixLFEChanneltoOutput"))
      check->SetPowerState(GetMixLfe() != 0 ? 1 : 0, 0);
    // Pairs each slider with the getter that supplies its position, so another slider needs only
    // another row. A getter whose read fails puts its slider at 0.
    const struct {
      const char16_t* slider;
      int (CDTSSSHandler::*get)();
    } sliders[] = {{u"DTSVoiceClarityGain", &CDTSSSHandler::GetDialogClarityGain},
                   {u"SoundStageExpansionFactor", &CDTSSSHandler::GetExpansionFactor},
                   {u"PhysicalSpeakerAngle", &CDTSSSHandler::GetSpeakerAngle}};
    for (const auto& s : sliders) {
      if (auto* slider = ep::Control<CxSkinSlider>(*this, s.slider)) slider->SetPos(static_cast<float>((this->*s.get)()), 0);
    }
  }
  RedrawPanel();
}

// ---- Listeners ------------------------------------------------------------------------

int CDTSSSHandler::OnButtonClick(const std::u16string& name) {
  // The check boxes send the state the button itself reports at the time of the click; a button
  // that cannot be found counts as off.
  auto onState = [this](const std::u16string& button) {
    auto* b = ep::Control<CxSkinButton>(*this, button);
    return b != nullptr ? b->GetPowerState() : 0;
  };
  if (name == u"EnableDTSSS") ToggleEnable();
  else if (name == u"ModeSpeaker") SetUseHeadphone(0);
  else if (name == u"ModeHeadphone") SetUseHeadphone(1);
  else if (name == u"ContentTypeMovie") SetContentType(0);
  else if (name == u"ContentTypeMusic") SetContentType(1);
  else if (name == u"DTSVoiceClarity") SetDialogClarity(onState(name));
  else if (name == u"MixLFEChanneltoOutput") SetMixLfe(onState(name));
  else if (name == u"ChannelsSetting") PostEndpointEvent();
  else return 0;
  return 1;
}

// The final flag is ignored, so each step of a drag both writes the property and notifies the
// owner. An answer of 0 can mean a successful write or a name that is not one of the three
// sliders.
int CDTSSSHandler::OnSliderChanged(const std::u16string& name, float position, int) {
  const INT32 value = ep::Truncate(position);
  if (name == u"SoundStageExpansionFactor") return SetExpansionFactor(value);
  if (name == u"PhysicalSpeakerAngle") return SetSpeakerAngle(value);
  if (name == u"DTSVoiceClarityGain") return SetDialogClarityGain(value);
  return 0;
}

// ---- Poll and start-up ------------------------------------------------------------------

int CDTSSSHandler::PollState() {
  INT32 enable = 0, value = 0;
  // The switch is compared first, and its value comes from the same call. While the effect is off,
  // differences in the other seven properties do not ask for a refresh.
  if (ep::DiffersFromCache(kSsEnable, kSsType, &enable)) return 1;
  if (enable == 0) return 0;
  for (const char16_t* name :
       {kContentType, kExpansion, kDialogClarity, kDialogClarityGain, kSpeakerAngle, kMixLfe, kUseHeadphone})
    if (ep::DiffersFromCache(name, kSsType, &value)) return 1;
  return 0;
}

void CDTSSSHandler::SyncOnStartup(int endpointType) {
  // Stops at an endpoint whose switch can be read, so settings already stored there are not
  // overwritten at each start.
  if (ep::ReadByType(endpointType, kSsEnable, kSsType) == 0) return;
  for (const char16_t* name : {kSsEnable, kUseHeadphone, kContentType, kExpansion, kDialogClarity, kDialogClarityGain, kMixLfe})
    ep::WriteByType(endpointType, name, 0, kSsType);
  ep::WriteByType(endpointType, kSpeakerAngle, kStartupAngle, kSsType);
}
