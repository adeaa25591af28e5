// The main window's status panel ("PanelStatus"): the default playback and recording
// endpoints by name (shown as written, not translated), the channel configuration
// the playback endpoint runs in (lit; the best it offers, greyed, when the count
// cannot be read or has no label), the sample rate in kHz (a rate without a unit row
// of its own takes the unit placed for its text's width), and one label per effect in three groups, shown when the effect is
// available on its default endpoint and lit while it is on. Everything is read from
// the driver each time; the handler keeps no state.
//
// The main-window handler refreshes the panel, polls it (device against the property
// cache), hands it the property part of every switch a page changed (which relights
// labels only) and asks it to re-apply the language texts.
//
// User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "BaseHandler.h"

// (channel count, label element).
struct ChannelCountName {
  const char16_t* count;
  const char16_t* label;
};
inline constexpr ChannelCountName kChannelCountNames[] = {{u"2", u"2"}, {u"4", u"4"}, {u"6", u"5.1"}, {u"8", u"7.1"}};

// (channel count, label, separator element): the separators are always hidden.
struct ChannelSeparatorName {
  const char16_t* count;
  const char16_t* label;
  const char16_t* separator;
};
inline constexpr ChannelSeparatorName kChannelSeparatorNames[] = {
    {u"2", u"2", u""}, {u"4", u"4", u"2/"}, {u"6", u"5.1", u"4/"}, {u"8", u"7.1", u"5.1/"}};

// (rate in hundreds of hertz, unit element): one unit text placed three ways for
// value texts of different widths.
struct SampleRateUnitName {
  const char16_t* rate;
  const char16_t* unit;
};
inline constexpr SampleRateUnitName kSampleRateUnitNames[] = {{u"441", u"KHz2"}, {u"480", u"KHz3"},
                                                              {u"882", u"KHz2"}, {u"960", u"KHz3"},
                                                              {u"1764", u"KHz"}, {u"1920", u"KHz2"}};

// The rate property and its value element.
inline constexpr const char16_t* kSampleRateStatusNames[] = {u"DevSampleRateControl", u"KHzVaule"};

// (endpoint type name, text shown), in the order of the effect table's rows 0-12.
struct EndpointDisplayName {
  const char16_t* key;
  const char16_t* text;
};
inline constexpr EndpointDisplayName kEndpointDisplayNames[] = {
    {u"Speaker", u"Speakers Out"}, {u"SpeakerQuarter", u"Speakers Out"}, {u"HeadPhone", u"HeadPhone"},
    {u"Headset", u"Headset"},      {u"SPDIFOut", u"SPDIF Out"},          {u"HDMI", u"HDMI"},
    {u"CommunicationSpeaker", u"HeadPhone"}, {u"MicIn", u"Mic In"},      {u"SPDIFIn", u"SPDIF In"},
    {u"SPDIFInRCA", u"SPDIF In"},  {u"LineIn", u"Line in"},              {u"StereoMix", u"Stereo Mix"},
    {u"DesktopMic", u"Desktop Mic"}};

// (group title, its labels joined by "|", wrap panel), laid out in this order.
struct StatusPanelGroup {
  const char16_t* title;
  const char16_t* labels;
  const char16_t* wrapPanel;
};
inline constexpr StatusPanelGroup kStatusPanelGroups[] = {
    {u"Out", u"EQ|EM|VSS|FB|KS|VF|ZSS|ZSH|VirtualZorvSurroundHP|AB|DB|SVN|VC|SMX|AINROut", u"OutWrapPanel"},
    {u"In", u"KR|ENC|AEC|BF|NR|AINRIn", u"InWrapPanel"},
    {u"dts", u"SS|Neo:PC|Interactive", u"DTSWrapPanel"}};

// Rows 0-12: an endpoint type and the element that names it (only the first column
// is read). Rows 13-37: (switch property, label element, feature word); rows 13-19
// belong to the default recording endpoint, 20-37 to the default playback endpoint.
struct StatusEffectRow {
  const char16_t* property;
  const char16_t* label;
  const char16_t* feature;
};
constexpr int kStatusEffectRows = 38;
constexpr int kFirstEffectRow = 13;
constexpr int kFirstPlaybackEffectRow = 20;
inline constexpr StatusEffectRow kStatusEffectTable[kStatusEffectRows] = {
    {u"Speaker", u"Render_Method", u""},
    {u"SpeakerQuarter", u"Render_Method", u""},
    {u"HeadPhone", u"Render_Method", u""},
    {u"Headset", u"Render_Method", u""},
    {u"SPDIFOut", u"Render_Method", u""},
    {u"HDMI", u"Render_Method", u""},
    {u"CommunicationSpeaker", u"Render_Method", u""},
    {u"MicIn", u"Capture_Method", u""},
    {u"SPDIFIn", u"Capture_Method", u""},
    {u"SPDIFInRCA", u"Capture_Method", u""},
    {u"LineIn", u"Capture_Method", u""},
    {u"StereoMix", u"Capture_Method", u""},
    {u"DesktopMic", u"Capture_Method", u""},
    {u"Enable_MICECHO", u"KR", u"Karaoke"},
    {u"Enable_MAGICVOICE", u"MV", u"ZorvMagicVoice"},
    {u"Enable_MICARRAY_LFX", u"BF", u"BeamForming"},
    {u"Enable_ENC_LFX", u"ENC", u"ENC"},
    {u"Enable_AEC_LFX", u"AEC", u"AEC"},
    {u"Enable_NOISEREDUCTION_LFX", u"NR", u"NoiseReduction"},
    {u"AI_NR_Enable", u"AINRIn", u"AINoiseReduction"},
    {u"Enable_EQ_GFX", u"EQ", u"EQ"},
    {u"Enable_RFX_GFX", u"EM", u"EM"},
    {u"Enable_SS_LFX", u"VSS", u"Virtual"},
    {u"Enable_KEYSHIFT_GFX", u"KS", u"Karaoke"},
    {u"Enable_VOCALCANCEL_GFX", u"VF", u"Karaoke"},
    {u"Enable_BM_GFX", u"FB", u"FlexBass"},
    {u"Enable_TARNEL_HPSPK_LFX", u"ZSS", u"ZorvSurroundSpeakers"},
    {u"Enable_TARNEL_HPSPK_LFX", u"ZSH", u"ZorvSurroundHeadPhone"},
    {u"EnableVirtualSurroundEffect", u"VirtualZorvSurroundHP", u"VirtualZorvSurroundHeadPhone"},
    {u"Enable_Channel_COPY_LFX", u"SMX", u"SurroundMax"},
    {u"AI_Playback_NR_Enable", u"AINROut", u"AINoiseReduction"},
    {u"Enable_AUDIOBRILLIANT_LFX", u"AB", u"ZorvAudioBrilliant"},
    {u"Enable_VIRTUALBASS_LFX", u"DB", u"ZorvDynamicBass"},
    {u"Enable_ADAPTIVEVOLUME_GFX", u"SVN", u"ZorvSmartVolume"},
    {u"Enable_VOICECLARITY_LFX", u"VC", u"ZorvVoiceClarity"},
    {u"Enable_SURRSENS_LFX", u"SS", u"DTSSS"},
    {u"Enable_NEOPC_LFX", u"Neo:PC", u"DTSNeoPC"},
    {u"DTSInteractiveControl", u"Interactive", u"IsSupportDTSInteractive"},
};

// `text` split at every "|": empty gives none; the text after the last "|" is the last.
std::vector<std::u16string> SplitAtBar(const std::u16string& text);

class CPanelStatusHandler : public CBaseHandler {
 public:
  CPanelStatusHandler() { m_name = u"PanelStatus"; }

  // IHandler: the whole panel from the driver; 1 when a compared value differs from
  // the property cache.
  void Refresh() override;
  int PollState() override;

  // A page changed `property` (the part after the notice's first "."): the labels of
  // that switch relit, or the channel or rate rebuilt; empty rebuilds everything.
  virtual void OnPropertyChanged(const std::u16string& property);
  // The language texts and tooltips again, without reading the driver.
  void ApplyLanguage();

  void UpdateEndpointNames();
  void UpdateChannelCount();
  void UpdateSampleRate();
  void UpdateEffectFlags();
  void LayoutEffectGroups();
  // Rows 13-37: whether the row's effect is offered by its default endpoint, and the
  // value of its switch (nonzero: on; 0 when the decisive read failed).
  int IsEffectApplicable(int row);
  int IsEffectOn(int row);
};
