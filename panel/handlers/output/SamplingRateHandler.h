// The sample-rate and bit-depth page of an endpoint (a panel named the endpoint word
// + "SamplingRate"): it shows the stream format the device uses on the current
// endpoint and offers the formats the device reports as supported for the endpoint's
// channel count. The rate options close up, in the table's order, into slot positions
// taken from the markup's canvases by the first refresh; the depth options show only
// when more than one depth is supported; the interactive format option, where the
// endpoint has it, replaces the rate choice and disables the depths while it is on.
//
// Every property addresses the driver-access object's current endpoint. Writes are
// not checked: the refresh after a rate or interactive choice, or the next poll,
// shows what the device took. The page never switches the interactive option off
// itself; choosing a rate or depth leaves that to the device. No start-up sync, no
// HID state. User-interface thread only; no lock of its own.
#pragma once

#include "BaseHandler.h"

class CxSkinCtrl;

// One rate of the table and the names of its controls.
struct SampleRateControlNames {
  int rate;
  const char16_t* canvas;   // holds the rate's radio button
  const char16_t* button;   // the rate's radio button
  const char16_t* diagram;  // the picture shown while the device runs at the rate
};

// The rates in the order of every loop of the page.
inline constexpr SampleRateControlNames kSampleRateTable[8] = {
    {16000, u"Canvas16000", u"Hz16000", u"Diagram16000"},     {44100, u"Canvas44100", u"Hz44100", u"Diagram44100"},
    {48000, u"Canvas48000", u"Hz48000", u"Diagram48000"},     {88200, u"Canvas88200", u"Hz88200", u"Diagram88200"},
    {96000, u"Canvas96000", u"Hz96000", u"Diagram96000"},     {176400, u"Canvas176400", u"Hz176400", u"Diagram176400"},
    {192000, u"Canvas192000", u"Hz192000", u"Diagram192000"}, {384000, u"Canvas384000", u"Hz384000", u"Diagram384000"},
};

// The page's own face; the page calls its operations through it.
class ISamplingRateHandler {
 public:
  // "DevSampleRateControl" := rate; the property call's result (0 success).
  virtual int SetSampleRate(int rate) = 0;
  // "DevSampleRateControl" from the device, recorded; 0 when unreadable.
  virtual int GetSampleRate() = 0;
  // "DevBitDepthControl" := bits (a 2-byte value), then the notice
  // ("DevBitDepthControl", 0) whatever the result; the write's result.
  virtual int SetBitDepth(int bits) = 0;
  // "DevBitDepthControl" (2 bytes) from the device, recorded; 0 when unreadable.
  virtual short GetBitDepth() = 0;
  // The feature "IsSupportDTSInteractive" of the current endpoint.
  virtual int IsDtsInteractiveSupported() = 0;
  // "DTSInteractiveControl" := 1 for nonzero `on`, else 0; the result.
  virtual int SetDtsInteractive(int on) = 0;
  // 1 when supported and "DTSInteractiveControl" reads 1 (recorded).
  virtual int IsDtsInteractiveOn() = 0;

 protected:
  ~ISamplingRateHandler() = default;
};

class CSamplingRateHandler : public CBaseHandler, public ISamplingRateHandler {
 public:
  CSamplingRateHandler();
  ~CSamplingRateHandler() override;

  // Rebuilds the page from the device.
  void Refresh() override;
  // 1 when the device's rate or depth differs from the recorded one.
  int PollState() override;
  // 1 for one of the page's buttons, else 0.
  int OnButtonClick(const std::u16string& name) override;

  int SetSampleRate(int rate) override;
  int GetSampleRate() override;
  int SetBitDepth(int bits) override;
  short GetBitDepth() override;
  int IsDtsInteractiveSupported() override;
  int SetDtsInteractive(int on) override;
  int IsDtsInteractiveOn() override;

  // The steps of a refresh. Slots are taken once, from "Canvas16000", "Canvas96000",
  // "Canvas44100", "Canvas176400", "Canvas48000", "Canvas192000", "Canvas88200",
  // "Canvas384000" in this order; a slot whose canvas is missing stays at (0, 0).
  void CaptureSlotPositions();
  // Asks the support of every rate (also of rows without a canvas) at the channel
  // count and depth and moves the supported canvases into the slots in table order.
  void LayoutRateOptions();
  // `enable` 0 only disables "CanvasBitDepth"; otherwise the depth canvases and
  // "DiagramBits" show when more than one depth is supported at the current rate.
  void UpdateBitDepthOptions(int enable);
  // The picture of the device's rate (`bitDepths` 0; the 44100 Hz one as fallback) or
  // depth (`bitDepths` 1; the 16-bit one as fallback).
  void ShowDiagram(int bitDepths);

  const POINT& GetSlotPosition(int slot) const { return m_slots[slot]; }
  int ArePositionsCaptured() const { return m_positionsCaptured; }

 private:
  // 1 when "IsSupportFormat" answers 1 for the three (a failed query: 0).
  int IsFormatSupported(int channels, int bits, int rate);
  // "DevChannelNumControl" (2 bytes, recorded); 0 when unreadable.
  int GetChannelCount();
  void NotifyOwnerOf(const char16_t* property, int notify);

  POINT m_slots[8] = {};
  int m_positionsCaptured = 0;
};

// The endpoint classes, each under its own handler name.
#define VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(Class, Name) \
  class Class : public CSamplingRateHandler {             \
   public:                                                \
    Class() { m_name = Name; }                            \
    ~Class() override = default;                          \
  };

VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(CCommunicationSpeakerSamplingRateHandler,
                                     u"CommunicationSpeakerSamplingRateHandler")
VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(CLineInSamplingRateHandler, u"LineInSamplingRateHandler")
VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(CMicInSamplingRateHandler, u"MicInSamplingRateHandler")
VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(CSPDIFInSamplingRateHandler, u"SPDIFInSamplingRateHandler")
VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(CSPDIFOutSamplingRateHandler, u"SPDIFOutSamplingRateHandler")
VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(CSpeakerSamplingRateHandler, u"SpeakerSamplingRateHandler")
VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(CStereoMixSamplingRateHandler, u"StereoMixSamplingRateHandler")
VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(CHDMISamplingRateHandler, u"HDMISamplingRateHandler")
VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(CHeadPhoneSamplingRateHandler, u"HeadPhoneSamplingRateHandler")
VAREN_SAMPLING_RATE_ENDPOINT_HANDLER(CHeadsetSamplingRateHandler, u"HeadsetSamplingRateHandler")

#undef VAREN_SAMPLING_RATE_ENDPOINT_HANDLER
