// Fakes shared by the stream-engine tests: format records and a terminal unit whose
// terminal type and jacks a test sets.
#pragma once

#include <ksmedia.h>
#include <portcls.h>

#include <cstring>
#include <vector>

#include "AudioUnit.h"
#include "UnitControls.h"

namespace engine_test {

// Gives the stream-engine tests their input without hardware: complete extensible format records,
// and an audio unit that plays a terminal or a selectable terminal type. A test builds a
// FakeTerminal with a kind and a type value, fills its public jack list and adds it to an engine,
// which finds the matching control interface through QueryInterface. Jacks and type can change
// between calls, and the next query reports the new state.
inline WAVEFORMATEXTENSIBLE Extensible(WORD channels, DWORD rate, WORD bits, USHORT code = WAVE_FORMAT_PCM) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  // Derived from the block size, so it must come after it: 2 channels of 16 bits are 4 bytes a
  // frame, and at 48000 Hz 192000 bytes a second.
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  // Sets one speaker bit per channel from the lowest up: 1 channel gives 1, 2 give 3, 6 give 0x3F.
  f.dwChannelMask = channels == 2 ? 3u : (1u << channels) - 1;
  f.SubFormat = code == WAVE_FORMAT_PCM ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  return f;
}

// A terminal (kind 0 or 1) or a selectable pin type (kind 13) with a current value.
class FakeTerminal : public ITerminalControl, public ITerminalTypeControl, public CAudioUnit {
 public:
  DECLARE_STD_UNKNOWN();
  FakeTerminal(PUNKNOWN outer, ULONG id, ULONG kind, ULONG value) : CAudioUnit(outer, id, kind), value_(value) {}
  std::vector<JACK_RECORD> jacks;

  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCurrentValue(PULONG t) override {
    *t = value_;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeCount(PULONG c) override {
    *c = 1;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetTerminalTypeValueArray(PULONG t) override {
    *t = value_;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) SetTerminalTypeValue(ULONG t) override {
    value_ = t;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetJackCount(PULONG c, ULONG) override {
    *c = static_cast<ULONG>(jacks.size());
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetJackDescription(ULONG bytes, PJACK_RECORD j, ULONG) override {
    // Refuses a short buffer before anything is copied, so the caller gets the full list or none
    // of it.
    if (bytes < jacks.size() * sizeof(JACK_RECORD)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(j, jacks.data(), jacks.size() * sizeof(JACK_RECORD));
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetTerminalInfo(PHAL_CAPS) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) SetTerminalInfo(PCHAL_CAPS) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(ULONG) IsTypeChanged() override { return 0; }
  STDMETHODIMP_(NTSTATUS) ClearTypeChanged() override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) AddTypeChangeSink(PTYPECHANGESINK) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) Init(ULONG, ULONG, const ULONG*) override { return STATUS_SUCCESS; }
  using CAudioUnit::Init;

 private:
  ULONG value_;
};

// The unit kind decides which one control interface is answered, so an engine cannot take a
// terminal for a type selector. The casts pick the right base, as the class inherits IUnknown by
// several paths.
inline NTSTATUS FakeTerminal::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (m_UnitKind == UnitKindTerminalType && IsEqualGUID(iid, IID_ITerminalTypeControl)) {
    *object = PVOID(static_cast<PTERMINALTYPECONTROL>(this));
  } else if (m_UnitKind != UnitKindTerminalType && IsEqualGUID(iid, IID_ITerminalControl)) {
    *object = PVOID(static_cast<PTERMINALCONTROL>(this));
  } else {
    return CAudioUnit::NonDelegatingQueryInterface(iid, object);
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

}  // namespace engine_test
