/*
 * Drives one page whose displayed state is read back from the driver rather than remembered.
 * Clicks and slider moves go through the setters to effect_property writes; the switch and mode
 * changes then run UpdateControls, which reads the properties again and asks IsControlEnabled
 * about the dependent controls. The slider path redraws only the pictures, which UpdateShapes
 * works out from the slider positions. PollState compares the driver with the cached values to
 * tell whether the page is out of date, and SyncOnStartup seeds an endpoint without needing a
 * handler object.
 */
#include "DTSNeoPCHandler.h"

#include "EffectProperty.h"
#include "LayerWnd.h"
#include "MainHandlerInterface.h"
#include "SkinButton.h"
#include "SkinRadioButton.h"
#include "SkinShape.h"
#include "SkinSlider.h"

namespace ep = effect_property;

// Order matters at the front only: index 0 must stay the switch, because UpdateControls starts its
// loop at 1 and IsControlEnabled and OnButtonClick compare names with entry 0.
const std::array<const char16_t*, 23> kNeoPcControls = {
    u"BtnEnableDTSNeoPC", u"NeoPC_Logo", u"BtnMusicMode", u"BtnMovieMode", u"CenterGain",  u"Dimension",
    u"BtnReset",          u"Fan",        u"Shape",        u"FanNarrow",    u"FanWide",     u"CircleFront",
    u"CircleBack",        u"Circle",     u"Speaker_L",    u"Speaker_C",    u"Speaker_W",   u"Speaker_R",
    u"Speaker_Ls",        u"Speaker_Rs", u"Speaker_Lb",   u"Speaker_Rb",   u"Speaker_Head"};

namespace {

constexpr const char16_t* kNeoEnable = u"Enable_NEOPC_LFX";
constexpr const char16_t* kNeoMode = u"NEOPC_MODE";
constexpr const char16_t* kCenterGain = u"NEOPC_SLIDER_CENTERGAIN";
constexpr const char16_t* kDimension = u"NEOPC_SLIDER_DIMENSION";
constexpr const char16_t* kNeoChannelCount = u"DevChannelNumControl";
constexpr int kNeoType = 1;
constexpr int kMusic = 1;
// Shared by Reset and SyncOnStartup, so a freshly seeded endpoint and a reset page hold the same
// levels.
constexpr int kResetCenterGain = 5;
constexpr int kResetDimension = 7;

// The driver's value with the update-cache flag, or `otherwise` when it cannot be read.
INT32 NeoReadOr(const char16_t* name, INT32 otherwise) {
  // The status of the read is not looked at: the fallback works by being in place beforehand, and
  // holds as long as a failed read leaves the value alone.
  INT32 value = otherwise;
  ep::Read(name, kNeoType, 1, 0, &value);
  return value;
}

}  // namespace

CSpeakerDTSNeoPCHandler::CSpeakerDTSNeoPCHandler() { m_name = u"SpeakerDTSNeoPC"; }

CSpeakerDTSNeoPCHandler::~CSpeakerDTSNeoPCHandler() = default;

void CSpeakerDTSNeoPCHandler::RedrawPanel() {
  if (m_panel != nullptr) m_panel->Invalidate(0);
}

// ---- Display ------------------------------------------------------------------------

void CSpeakerDTSNeoPCHandler::Refresh() {
  // Starts at 0 so that an unread count falls on the warning side of the test. With 6 channels the
  // content is shown and filled; with 2 the controls are not even read.
  INT32 channels = 0;
  ep::ReadSized(kNeoChannelCount, kNeoType, 2, 1, 0, &channels);
  ShowMainContent(channels > 2 ? 1 : 0);
  if (channels > 2) UpdateControls(1);
  RedrawPanel();
}

void CSpeakerDTSNeoPCHandler::UpdateControls(int withSwitch) {
  // Selecting a mode cannot change the switch, so SelectMode passes 0 and leaves the button as it
  // is.
  if (withSwitch) {
    if (auto* button = ep::Control<CxSkinButton>(*this, kNeoPcControls[0]))
      button->SetPowerState(NeoReadOr(kNeoEnable, 0) != 0 ? 1 : 0, 1);
  }
  for (size_t i = 1; i < kNeoPcControls.size(); ++i) SetControlState(kNeoPcControls[i], 0);
  // The radio buttons move only after a successful read. Any mode other than 1 selects movie,
  // which matches IsControlEnabled, where only mode 1 opens the level controls.
  INT32 mode = 0;
  if (ep::Read(kNeoMode, kNeoType, 1, 0, &mode) == 0) {
    if (auto* radio = ep::Control<CxSkinRadioButton>(*this, mode == kMusic ? u"BtnMusicMode" : u"BtnMovieMode"))
      radio->Select(0);
  }
  const struct {
    const char16_t* slider;
    const char16_t* property;
  } levels[] = {{u"CenterGain", kCenterGain}, {u"Dimension", kDimension}};
  for (const auto& level : levels) {
    auto* slider = ep::Control<CxSkinSlider>(*this, level.slider);
    INT32 value = 0;
    // A failed read keeps the slider where it was instead of dropping it to 0.
    if (slider != nullptr && ep::Read(level.property, kNeoType, 1, 0, &value) == 0)
      slider->SetPos(static_cast<float>(static_cast<UINT32>(value)), 0);
  }
  // Must come after the sliders are set, since the pictures are computed from their positions and
  // not from the driver. No redraw is asked for here; both Refresh and the click handlers redraw
  // the whole panel afterwards.
  UpdateShapes(0);
}

void CSpeakerDTSNeoPCHandler::UpdateShapes(int redraw) {
  auto* gain = ep::Control<CxSkinSlider>(*this, u"CenterGain");
  CxSkinCtrl* fan = FindControl(u"Fan");
  if (gain != nullptr && fan != nullptr && gain->GetMaximum() > 0) {
    const float max = static_cast<float>(gain->GetMaximum());
    // Linear from 90 down to 10: with a maximum of 10, position 5 gives (10 - 5) * 80 / 10 + 10 =
    // 50 degrees. The maximum is checked above because it is the divisor.
    const float angle = (max - gain->GetPos()) * 80.0f / max + 10.0f;
    fan->SetClipAngle(ep::Truncate(angle), 0);
  }
  auto* dimension = ep::Control<CxSkinSlider>(*this, u"Dimension");
  auto* shape = ep::Control<CxSkinShape>(*this, u"Shape");
  if (dimension != nullptr && shape != nullptr && dimension->GetMaximum() > 0) {
    const double max = dimension->GetMaximum();
    // Runs from 1 at position 0 to 0 at the maximum; with a maximum of 10, position 7 gives 0.3.
    shape->SetGradientOffset((max - static_cast<double>(dimension->GetPos())) / max);
  }
  if (redraw && shape != nullptr) shape->Redraw(0);
}

int CSpeakerDTSNeoPCHandler::IsControlEnabled(const std::u16string& name) {
  if (name == kNeoPcControls[0]) return 1;
  INT32 enable = 0;
  if (ep::Read(kNeoEnable, kNeoType, 1, 0, &enable) != 0 || enable == 0) return 0;
  // Answers the stored switch value itself, so a caller should test for non-zero rather than for
  // 1.
  if (name == u"NeoPC_Logo" || name == u"BtnMusicMode" || name == u"BtnMovieMode") return enable;
  INT32 mode = 0;
  return ep::Read(kNeoMode, kNeoType, 1, 0, &mode) == 0 && mode == kMusic ? 1 : 0;
}

// ---- ISpeakerDTSNeoPCHandler ----------------------------------------------------------

int CSpeakerDTSNeoPCHandler::ToggleEnable() {
  // An unreadable switch counts as off, so the click then tries to turn the effect on.
  const INT32 value = NeoReadOr(kNeoEnable, 0) == 0 ? 1 : 0;
  ep::Write(kNeoEnable, value, kNeoType);
  // Neo:PC and channel copy are never on together.
  if (value == 1) SwitchChannelCopy();
  // The switch too shows what the device holds, so a refused set does not stay shown.
  UpdateControls(1);
  RedrawPanel();
  // The switch passes 1 as the second argument where the modes and levels pass 0. The owner is
  // told last, after the page already shows the driver's state.
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kNeoEnable, 1);
  return 1;
}

int CSpeakerDTSNeoPCHandler::SetLevel(const char16_t* property, int value, int notify) {
  // A refused write ends here, so the owner never hears of a level the driver did not take.
  if (ep::Write(property, value, kNeoType) != 0) return 0;
  if (notify) {
    if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(property, 0);
  }
  return 1;
}

int CSpeakerDTSNeoPCHandler::SetCenterGain(int value, int notify) { return SetLevel(kCenterGain, value, notify); }

int CSpeakerDTSNeoPCHandler::SetDimension(int value, int notify) { return SetLevel(kDimension, value, notify); }

int CSpeakerDTSNeoPCHandler::Reset() {
  // The sliders are placed first because UpdateShapes below reads their positions; the two setters
  // then write the same numbers and notify the owner.
  if (auto* slider = ep::Control<CxSkinSlider>(*this, u"CenterGain")) slider->SetPos(kResetCenterGain, 1);
  if (auto* slider = ep::Control<CxSkinSlider>(*this, u"Dimension")) slider->SetPos(kResetDimension, 1);
  SetCenterGain(kResetCenterGain, 1);
  SetDimension(kResetDimension, 1);
  UpdateShapes(1);
  return 1;
}

void CSpeakerDTSNeoPCHandler::SelectMode(int mode) {
  ep::Write(kNeoMode, mode, kNeoType);
  // Read back after the write: the mode decides whether the gain and dimension controls are
  // enabled.
  UpdateControls(0);
  RedrawPanel();
  if (IMainHandler* owner = GetOwnerMainHandler()) owner->OnPropertyChanged(kNeoMode, 0);
}

void CSpeakerDTSNeoPCHandler::SelectMusicMode() { SelectMode(kMusic); }

void CSpeakerDTSNeoPCHandler::SelectMovieMode() { SelectMode(0); }

// ---- Listeners ------------------------------------------------------------------------

int CSpeakerDTSNeoPCHandler::OnButtonClick(const std::u16string& name) {
  if (name == kNeoPcControls[0]) ToggleEnable();
  else if (name == u"BtnMusicMode") SelectMusicMode();
  else if (name == u"BtnMovieMode") SelectMovieMode();
  else if (name == u"BtnReset") Reset();
  else if (name == u"ChannelsSetting") PostEndpointEvent();
  return 1;
}

int CSpeakerDTSNeoPCHandler::OnSliderChanged(const std::u16string& name, float position, int final) {
  // The comparison with 1 becomes the notify argument: while dragging, the level is written
  // without telling the owner.
  if (name == u"CenterGain") SetCenterGain(ep::Truncate(position), final == 1);
  else if (name == u"Dimension") SetDimension(ep::Truncate(position), final == 1);
  UpdateShapes(1);
  return 1;
}

// ---- Poll and start-up ------------------------------------------------------------------

int CSpeakerDTSNeoPCHandler::PollState() {
  INT32 enable = 0, value = 0;
  // The same call supplies the switch value used next. While the effect is off, a difference in
  // mode or levels does not ask for a refresh.
  if (ep::DiffersFromCache(kNeoEnable, kNeoType, &enable)) return 1;
  if (enable == 0) return 0;
  for (const char16_t* name : {kNeoMode, kCenterGain, kDimension})
    if (ep::DiffersFromCache(name, kNeoType, &value)) return 1;
  return 0;
}

void CSpeakerDTSNeoPCHandler::SyncOnStartup(int endpointType) {
  // A readable switch means the endpoint already has its settings, and writing the defaults over
  // them would lose the user's choices.
  if (ep::ReadByType(endpointType, kNeoEnable, kNeoType) == 0) return;
  ep::WriteByType(endpointType, kNeoEnable, 0, kNeoType);
  ep::WriteByType(endpointType, kNeoMode, 0, kNeoType);
  ep::WriteByType(endpointType, kCenterGain, kResetCenterGain, kNeoType);
  ep::WriteByType(endpointType, kDimension, kResetDimension, kNeoType);
}
