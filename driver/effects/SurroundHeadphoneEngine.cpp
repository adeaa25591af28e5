#include "SurroundHeadphoneEngine.h"

#include <new>

#include "EffectsPoolTags.h"

namespace {

constexpr int kWorkFloats = CSurroundHeadphoneCore::kHistory + 1024;

// Third-order low-passes of the converters: b0..b3 then a0..a3.
constexpr float kQuarterRate[8] = {1.0f / 6, 0.5f, 0.5f, 1.0f / 6, 1.0f, 0.0f, 1.0f / 3, 0.0f};
constexpr float kSixthRate[8] = {0.0638559f, 0.1915678f,  0.1915678f, 0.0638559f,
                                 1.0f,       -0.9657797f, 0.5826442f, -0.1060171f};

}  // namespace

int MapFilterId(int flag, int selector) {
  switch (selector) {
    case 0:
    case 25:
      return flag ? 25 : 24;
    case 1:
    case 30:
      return flag ? 30 : 29;
    case 2:
    case 35:
      return flag ? 35 : 34;
    case 3:
    case 40:
      return flag ? 40 : 39;
    case 31:
      return 31;
    default:
      return -1;
  }
}

// ---- CSurroundHeadphoneCore --------------------------------------------------------------

CSurroundHeadphoneCore::CSurroundHeadphoneCore()
    : m_DeviceRate(0),
      m_DeviceBlock(kInternalBlock),
      m_InternalRateValue(kInternalRate),
      m_InternalBlockValue(kInternalBlock),
      m_Inputs(0),
      m_Outputs(0),
      m_Bias(1.0f),
      m_Direction(0),
      m_Ratio(1),
      m_Fill(0),
      m_CarryOver(0),
      m_Ready(false),
      m_Accumulation{},
      m_InternalInput{},
      m_Output{},
      m_InternalOutput{},
      m_Converter{},
      m_HasConverter{} {}

CSurroundHeadphoneCore::~CSurroundHeadphoneCore() { FreeBuffers(); }

float* CSurroundHeadphoneCore::Allocate(int floats) {
  const SIZE_T bytes = static_cast<SIZE_T>(floats) * sizeof(float);
  float* p = static_cast<float*>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, TAG_ZSHP));
  if (p != nullptr) RtlZeroMemory(p, bytes);
  return p;
}

void CSurroundHeadphoneCore::FreeBuffers() {
  auto release = [](float*& p) {
    if (p != nullptr) ExFreePoolWithTag(p, TAG_ZSHP);
    p = nullptr;
  };
  for (int i = 0; i < kMaxChannels; ++i) {
    release(m_Accumulation[i]);
    release(m_InternalInput[i]);
    release(m_Output[i]);
    release(m_InternalOutput[i]);
    if (m_HasConverter[i]) FreeConverter(&m_Converter[i]);
    m_HasConverter[i] = false;
  }
  m_Ready = false;
}

void CSurroundHeadphoneCore::FreeConverter(Converter* c) {
  FilterPair* const pairs[2] = {&c->Down, &c->Up};
  for (FilterPair* p : pairs) {
    DspIirDestroy(p->Forward);
    DspIirDestroy(p->Backward);
    p->Forward = nullptr;
    p->Backward = nullptr;
    for (float*& w : p->Work) {
      if (w != nullptr) ExFreePoolWithTag(w, TAG_ZSHP);
      w = nullptr;
    }
  }
  if (c->Scratch != nullptr) ExFreePoolWithTag(c->Scratch, TAG_ZSHP);
  c->Scratch = nullptr;
}

bool CSurroundHeadphoneCore::MakeConverter(Converter* c) {
  *c = Converter{};
  c->Scratch = Allocate(kScratch);
  if (c->Scratch == nullptr) return false;
  if (m_Ratio > 2) return true;  // no filter of its own
  const float* taps = m_Ratio == 1 ? kQuarterRate : kSixthRate;
  FilterPair* const pairs[2] = {&c->Down, &c->Up};
  for (FilterPair* p : pairs) {
    for (float*& w : p->Work) {
      w = Allocate(kWorkFloats);
      if (w == nullptr) return false;
    }
    DspIirCreate(&p->Forward, taps, 3, nullptr);
    DspIirCreate(&p->Backward, taps, 3, nullptr);
    if (p->Forward == nullptr || p->Backward == nullptr) return false;
  }
  return true;
}

bool CSurroundHeadphoneCore::Filtered() const { return m_Ready && m_Direction != 0 && m_Ratio <= 2; }

bool CSurroundHeadphoneCore::SetFormat(int rate, int inputs, int outputs, int unused) {
  (void)unused;
  m_DeviceRate = rate;
  m_Inputs = inputs < 1 ? 1 : (inputs > kMaxChannels ? kMaxChannels : inputs);
  m_Outputs = outputs < 1 ? 1 : (outputs > kMaxChannels ? kMaxChannels : outputs);
  m_InternalBlockValue = kInternalBlock;
  m_InternalRateValue = kInternalRate;
  const bool ok = InitRateAdaptation();
  m_Convolver.Clear();
  return ok;
}

bool CSurroundHeadphoneCore::InitRateAdaptation() {
  FreeBuffers();
  m_Fill = 0;
  m_CarryOver = 0;
  if (m_DeviceRate <= 0) return false;
  if (m_DeviceRate > kInternalRate) {
    m_Direction = 1;
    m_Ratio = m_DeviceRate / kInternalRate;
  } else if (m_DeviceRate < kInternalRate) {
    m_Direction = -1;
    m_Ratio = kInternalRate / m_DeviceRate;
  } else {
    m_Direction = 0;
    m_Ratio = 1;
  }
  // Only ratios that split 512 frames evenly and stay within the converters' scratch.
  if (m_Ratio < 1 || m_Ratio > kMaxRatio || kInternalBlock % m_Ratio != 0) return false;
  m_DeviceBlock = m_Direction > 0 ? kInternalBlock * m_Ratio : kInternalBlock / m_Ratio;

  const int converters = m_Inputs > m_Outputs ? m_Inputs : m_Outputs;
  for (int i = 0; i < kMaxChannels; ++i) {
    if (i < m_Inputs) {
      m_Accumulation[i] = Allocate(m_DeviceBlock);
      m_InternalInput[i] = Allocate(kInternalBlock);
      if (m_Accumulation[i] == nullptr || m_InternalInput[i] == nullptr) break;
    }
    if (i < m_Outputs) {
      m_Output[i] = Allocate(m_DeviceBlock);
      if (m_Output[i] == nullptr) break;
    }
    if (i < m_Outputs || i < 2) {  // the convolver always writes two
      m_InternalOutput[i] = Allocate(kInternalBlock);
      if (m_InternalOutput[i] == nullptr) break;
    }
    if (m_Direction != 0 && i < converters) {
      m_HasConverter[i] = true;
      if (!MakeConverter(&m_Converter[i])) break;
    }
    if (i == kMaxChannels - 1) m_Ready = true;
  }
  if (!m_Ready) FreeBuffers();
  return m_Ready;
}

void CSurroundHeadphoneCore::Clear() { m_Convolver.Clear(); }

void CSurroundHeadphoneCore::ZeroPhase(FilterPair* p, const float* src, float* dst, int n) {
  if (p->Forward == nullptr || p->Backward == nullptr || n > 1024) return;
  float* forward = p->Work[0];  // the last 64 forward outputs, then the n new ones
  float* reversed = p->Work[1];
  float* backward = p->Work[2];
  DspIirProcess(src, forward + kHistory, n, p->Forward);
  DspVectorReverse(forward, reversed, kHistory + n);
  DspIirProcess(reversed, backward, kHistory + n, p->Backward);
  DspVectorReverse(backward, reversed, kHistory + n);
  DspVectorCopy(reversed, dst, n);
  DspVectorCopy(forward + n, forward, kHistory);
}

void CSurroundHeadphoneCore::DownConvert(Converter* c, const float* src, float* dst, int n) {
  if (m_Ratio > 2) {
    const float scale = 1.0f / static_cast<float>(m_Ratio);
    for (int i = 0; i < n / m_Ratio; ++i) {
      float sum = 0.0f;
      for (int j = 0; j < m_Ratio; ++j) sum += src[i * m_Ratio + j];
      dst[i] = sum * scale;
    }
    return;
  }
  ZeroPhase(&c->Down, src, c->Scratch, n);
  int produced = 0;
  DspDownsample(c->Scratch, n, dst, &produced, m_Ratio, &c->DownPhase);
}

void CSurroundHeadphoneCore::UpConvert(Converter* c, const float* src, float* dst, int n) {
  const int total = n * m_Ratio;
  if (m_Ratio > 2) {
    for (int i = 0; i < n; ++i) DspVectorSet(src[i], dst + i * m_Ratio, m_Ratio);
    return;
  }
  DspVectorZero(c->Scratch, total);
  int produced = 0;
  DspUpsample(src, n, c->Scratch, &produced, m_Ratio, &c->UpPhase);
  ZeroPhase(&c->Up, c->Scratch, c->Scratch, total);
  DspVectorMultiplyConstant(c->Scratch, static_cast<float>(m_Ratio), dst, total);
}

bool CSurroundHeadphoneCore::Process(float* const* out, int outCount, float* const* in, int inCount, int frames) {
  if (!m_Ready) return false;
  if (frames <= 0 || out == nullptr || in == nullptr) return true;
  inCount = inCount < 0 ? 0 : (inCount > m_Inputs ? m_Inputs : inCount);
  outCount = outCount < 0 ? 0 : (outCount > m_Outputs ? m_Outputs : outCount);
  const float bias = 1e-10f * m_Bias;
  int done = 0;
  while (done < frames) {
    const int left = frames - done;
    const int d = left < m_DeviceBlock - m_Fill ? left : m_DeviceBlock - m_Fill;
    for (int i = 0; i < inCount; ++i) {
      const float* src = in[i] + done;
      float* acc = m_Accumulation[i] + m_Fill;
      for (int k = 0; k < d; ++k) acc[k] = src[k] + bias;
    }
    for (int o = 0; o < outCount; ++o) DspVectorCopy(m_Output[o] + m_Fill, out[o] + done, d);
    done += d;
    m_Fill += d;
    if (m_Fill == m_DeviceBlock) {
      ProcessInternalBlock();
      m_Fill = 0;
    }
  }
  m_CarryOver = (frames % m_DeviceBlock + m_CarryOver) % m_DeviceBlock;
  return true;
}

void CSurroundHeadphoneCore::ProcessInternalBlock() {
  if (!m_Ready) return;
  for (int i = 0; i < m_Inputs; ++i) {
    if (m_Direction < 0) {
      UpConvert(&m_Converter[i], m_Accumulation[i], m_InternalInput[i], m_DeviceBlock);
    } else if (m_Direction > 0) {
      DownConvert(&m_Converter[i], m_Accumulation[i], m_InternalInput[i], m_DeviceBlock);
    } else {
      DspVectorCopy(m_Accumulation[i], m_InternalInput[i], kInternalBlock);
    }
  }
  m_Convolver.ProcessWithCrossFade(m_InternalOutput, m_InternalInput, m_Inputs, kInternalBlock);
  for (int o = 0; o < m_Outputs; ++o) {
    if (m_Direction < 0) {
      DownConvert(&m_Converter[o], m_InternalOutput[o], m_Output[o], kInternalBlock);
    } else if (m_Direction > 0) {
      UpConvert(&m_Converter[o], m_InternalOutput[o], m_Output[o], kInternalBlock);
    } else {
      DspVectorCopy(m_InternalOutput[o], m_Output[o], kInternalBlock);
    }
  }
}

// ---- CSurroundHeadphoneEngine ------------------------------------------------------------

CSurroundHeadphoneEngine::CSurroundHeadphoneEngine()
    : m_Core(nullptr),
      m_Enable(0),
      m_Mode(0),
      m_Variant(1),
      m_NormalType(1),
      m_NormalFlag(0),
      m_NormalSelector(40),
      m_AltType(1),
      m_AltFlag(0),
      m_AltSelector(40),
      m_Room(20),
      m_Channels(8) {}

CSurroundHeadphoneEngine::~CSurroundHeadphoneEngine() { Destroy(); }

NTSTATUS CSurroundHeadphoneEngine::Create() {
  Destroy();
  m_Enable = 0;
  m_Mode = 0;
  m_Variant = 1;
  m_NormalType = m_AltType = 1;
  m_NormalFlag = m_AltFlag = 0;
  m_NormalSelector = m_AltSelector = 40;
  m_Room = 20;
  m_Channels = 8;
  void* block = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CSurroundHeadphoneCore), TAG_ZSHP);
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  m_Core = new (block) CSurroundHeadphoneCore();
  if (!m_Core->Convolver().Ready() || !m_Core->SetFormat(44100, 6, 2, 0)) {
    Destroy();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  m_Core->Convolver().SetTailSwitch(static_cast<ULONG>(m_Variant != 0));
  return STATUS_SUCCESS;
}

void CSurroundHeadphoneEngine::Destroy() {
  if (m_Core == nullptr) return;
  m_Core->~CSurroundHeadphoneCore();
  ExFreePoolWithTag(m_Core, TAG_ZSHP);
  m_Core = nullptr;
}

int CSurroundHeadphoneEngine::SetFormat(const WAVEFORMATEX* format) {
  if (m_Core == nullptr || format == nullptr) return -1;
  m_Channels = format->nChannels > CSurroundHeadphoneCore::kMaxChannels ? CSurroundHeadphoneCore::kMaxChannels
                                                                        : format->nChannels;
  m_Core->SetFormat(static_cast<int>(format->nSamplesPerSec), CSurroundHeadphoneCore::kMaxChannels,
                    m_Channels < 1 ? 1 : m_Channels, 0);
  return 0;
}

void CSurroundHeadphoneEngine::SetVariant(int value) {
  m_Variant = value;
  if (m_Core != nullptr) m_Core->Convolver().SetTailSwitch(static_cast<ULONG>(value != 0));
}

void CSurroundHeadphoneEngine::ApplyRoom() {
  if (m_Core != nullptr) m_Core->Convolver().SetRoomEq(m_Mode != 0 ? m_Room : 0);
}

void CSurroundHeadphoneEngine::SetMode(int value) {
  m_Mode = value;
  ApplyRoom();
}

void CSurroundHeadphoneEngine::SetRoom(int value) {
  static constexpr int kRooms[5] = {5, 10, 15, 20, 30};
  m_Room = value >= 0 && value <= 4 ? kRooms[value] : value;
  ApplyRoom();
}

void CSurroundHeadphoneEngine::SelectNormal() {
  if (m_Mode == 0 && m_Core != nullptr)
    m_Core->Convolver().SelectFilterSet(m_NormalType, MapFilterId(m_NormalFlag, m_NormalSelector));
}

void CSurroundHeadphoneEngine::SelectAlt() {
  if (m_Mode != 0 && m_Core != nullptr)
    m_Core->Convolver().SelectFilterSet(m_AltType, MapFilterId(m_AltFlag, m_AltSelector));
}

void CSurroundHeadphoneEngine::SetNormalType(int value) {
  m_NormalType = value;
  SelectNormal();
}

void CSurroundHeadphoneEngine::SetNormalFlag(int value) {
  m_NormalFlag = value;
  SelectNormal();
}

void CSurroundHeadphoneEngine::SetNormalSelector(int value) {
  m_NormalSelector = value;
  SelectNormal();
}

void CSurroundHeadphoneEngine::SetAltType(int value) {
  m_AltType = value;
  SelectAlt();
}

void CSurroundHeadphoneEngine::SetAltFlag(int value) {
  m_AltFlag = value;
  SelectAlt();
}

void CSurroundHeadphoneEngine::SetAltSelector(int value) {
  m_AltSelector = value;
  SelectAlt();
}

void CSurroundHeadphoneEngine::Process(float* const* channels, int frames) {
  if (channels == nullptr || frames <= 0) return;
  if (m_Enable != 0 && m_Core != nullptr && m_Channels > 0 &&
      m_Core->Process(channels, 2 < m_Channels ? 2 : m_Channels, channels, m_Channels, frames)) {
    return;
  }
  PlainDownMix(channels, frames);
}

// L = (FL + 0.707 FC + LFE + BL) / 2 and R = (FR + 0.707 FC + LFE + BR) / 2, plus half
// of SL and SR with 8 channels. Channels the stream does not have count as silence.
void CSurroundHeadphoneEngine::PlainDownMix(float* const* channels, int frames) const {
  const int count = m_Channels;
  if (count <= 2) return;
  const float c = 0.5f;
  auto at = [&](int ch, int n) { return ch < count ? channels[ch][n] : 0.0f; };
  for (int n = 0; n < frames; ++n) {
    const float common = 0.707f * at(2, n) + at(3, n);
    float l = (channels[0][n] + common + at(4, n)) * c;
    float r = (channels[1][n] + common + at(5, n)) * c;
    if (count == 8) {
      l += c * channels[6][n];
      r += c * channels[7][n];
    }
    channels[0][n] = l;
    channels[1][n] = r;
  }
}
