// The headphone-surround engine: renders a 2-, 6- or 8-channel stream into two
// headphone channels with the partitioned convolver.
//
// CSurroundHeadphoneEngine is what the effect units hold: the user's parameters, the
// switch between rendering and a plain down-mix, and the forwarding of changes.
// CSurroundHeadphoneCore adapts the device's rate and block to the convolver's fixed
// 512 frames at a nominal 44,100 Hz: rates above 44,100 by an integer ratio R (device
// block 512 * R), rates below by 44,100 / R (device block 512 / R), through zero-phase
// IIR converters. The output lags the input by one device block.
//
// Rates whose ratio R does not divide 512, or is above 8 (8,000 Hz gives R = 5; at
// 384,000 Hz the device block would overrun the converters), are not adapted: the core
// is bypassed and the engine gives the plain down-mix. Ratios of 3 and more have no
// anti-alias filter of their own; their converters average R samples on the way down
// and hold each sample R times on the way up. Only the two rendered outputs and the
// inputs that have carried samples are converted; the others are silent.
//
// Neither class has a lock: Process runs under the owning unit's queued spin lock at
// DISPATCH_LEVEL and the owner serialises the setters against it. Create and
// SetFormat allocate (tag "ZSHP" and the kit's pool); Process and the other setters
// do not.
#pragma once

#include <ntddk.h>
#include <mmreg.h>

#include "DspKit.h"
#include "PartitionedConvolver.h"

// Filter id of a mode's flag and selector: 0/25 -> 25 or 24, 1/30 -> 30 or 29, 2/35 ->
// 35 or 34, 3/40 -> 40 or 39 (flag set or not), 31 -> 31, anything else -1 (which the
// convolver takes as 24).
int MapFilterId(int flag, int selector);

class CSurroundHeadphoneCore {
 public:
  static constexpr int kMaxChannels = 8;
  static constexpr int kInternalRate = 44100;
  static constexpr int kInternalBlock = 512;
  static constexpr int kMaxRatio = 8;
  static constexpr int kHistory = 64;
  static constexpr int kScratch = 4096;

  CSurroundHeadphoneCore();
  virtual ~CSurroundHeadphoneCore();
  CSurroundHeadphoneCore(const CSurroundHeadphoneCore&) = delete;
  CSurroundHeadphoneCore& operator=(const CSurroundHeadphoneCore&) = delete;

  // Stores the rate and channel counts (each within 1..8), sets up the adaptation and
  // clears the convolver. False when the rate is not adapted or a buffer is missing:
  // the core is then bypassed.
  bool SetFormat(int rate, int inputs, int outputs, int unused);
  bool InitRateAdaptation();
  // `frames` frames of inCount inputs into outCount outputs (each at most the format's
  // count; the inputs beyond inCount stay silent). out and in may be the same
  // buffers. False, with nothing touched, when the core is bypassed.
  bool Process(float* const* out, int outCount, float* const* in, int inCount, int frames);
  virtual void ProcessInternalBlock();
  virtual void Clear();

  CPartitionedConvolver& Convolver() { return m_Convolver; }
  bool Bypassed() const { return !m_Ready; }
  int DeviceRate() const { return m_DeviceRate; }
  int DeviceBlock() const { return m_DeviceBlock; }
  int Direction() const { return m_Direction; }
  int Ratio() const { return m_Ratio; }
  int CarryOver() const { return m_CarryOver; }
  int InputCount() const { return m_Inputs; }
  int OutputCount() const { return m_Outputs; }
  // The converters' filters are in place (R of 1 or 2 with a rate other than 44,100).
  bool Filtered() const;
  // The rate conversion alone, as ProcessInternalBlock runs it: n device frames of
  // `lanes` channels (n = DeviceBlock()) down to the internal rate, or n internal frames
  // (n = kInternalBlock) up to the device's rate, from src to dst. Public for the
  // benchmark that holds it against a library resampler.
  void DownConvert(float* const* src, float* const* dst, int lanes, int n);
  void UpConvert(float* const* src, float* const* dst, int lanes, int n);

 private:
  // The converters' zero-phase filters of one direction, one lane per channel, run in
  // lockstep: the eight recursions overlap instead of each waiting on its own last
  // output. Each lane is the forward and backward third-order filter of its channel.
  struct FilterBank {
    float B[4];
    float A[4];
    float Forward[3][kMaxChannels];  // transposed direct form: s1..s3 of each lane
    float Backward[3][kMaxChannels];
    float* Work;  // (kHistory + 1,024) x 8 forward outputs, sample-major
  };
  struct Converter {
    int DownPhase;
    int UpPhase;
    float* Scratch;  // kScratch floats
  };

  void FreeBuffers();
  bool MakeBank(FilterBank* bank, const float* taps);
  void ZeroPhase(FilterBank* bank, float* const* src, float* const* dst, int lanes, int n);
  float* Allocate(int floats);

  int m_DeviceRate;
  int m_DeviceBlock;
  int m_InternalRateValue;
  int m_InternalBlockValue;
  int m_Inputs;
  int m_Outputs;
  float m_Bias;
  int m_Direction;
  int m_Ratio;
  int m_Fill;
  int m_CarryOver;
  bool m_Ready;
  float* m_Accumulation[kMaxChannels];
  float* m_InternalInput[kMaxChannels];
  float* m_Output[kMaxChannels];
  float* m_InternalOutput[kMaxChannels];
  Converter m_Converter[kMaxChannels];
  FilterBank m_DownBank;
  FilterBank m_UpBank;
  int m_InputsFed;                                        // inputs that received samples since the format was set
  float m_LaneScratch[(kHistory + 1024) * kMaxChannels];  // the banks' sample-major lanes
  CPartitionedConvolver m_Convolver;
};

class CSurroundHeadphoneEngine {
 public:
  CSurroundHeadphoneEngine();
  virtual ~CSurroundHeadphoneEngine();
  CSurroundHeadphoneEngine(const CSurroundHeadphoneEngine&) = delete;
  CSurroundHeadphoneEngine& operator=(const CSurroundHeadphoneEngine&) = delete;

  // The starting values and the core, formatted for 44,100 Hz, 6 inputs, 2 outputs.
  // STATUS_INSUFFICIENT_RESOURCES when the core cannot be made.
  NTSTATUS Create();
  void Destroy();

  // -1 without a core or format; else the channel count (at most 8) is kept and the
  // core is set to (rate, 8 inputs, channels outputs); 0.
  int SetFormat(const WAVEFORMATEX* format);
  void SetEnable(int value) { m_Enable = value; }
  void SetVariant(int value);
  void SetMode(int value);
  void SetRoom(int value);
  void SetNormalType(int value);
  void SetNormalFlag(int value);
  void SetNormalSelector(int value);
  void SetAltType(int value);
  void SetAltFlag(int value);
  void SetAltSelector(int value);

  int GetVariant() const { return m_Variant; }
  int GetNormalFlag() const { return m_NormalFlag; }
  int GetNormalType() const { return m_NormalType; }
  int GetAltFlag() const { return m_AltFlag; }
  int GetAltType() const { return m_AltType; }
  int GetRoom() const { return m_Room; }
  int GetMode() const { return m_Mode; }
  int GetEnable() const { return m_Enable; }
  int ChannelCount() const { return m_Channels; }
  CSurroundHeadphoneCore* Core() const { return m_Core; }

  // Enabled with a working core: the rendering into buffers 0 and 1; otherwise the
  // plain down-mix. In place on the stream's channel buffers.
  void Process(float* const* channels, int frames);

 private:
  void ApplyRoom();
  void SelectNormal();
  void SelectAlt();
  void PlainDownMix(float* const* channels, int frames) const;

  CSurroundHeadphoneCore* m_Core;
  int m_Enable;
  int m_Mode;
  int m_Variant;
  int m_NormalType;
  int m_NormalFlag;
  int m_NormalSelector;
  int m_AltType;
  int m_AltFlag;
  int m_AltSelector;
  int m_Room;
  int m_Channels;
};
