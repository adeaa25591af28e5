// Fakes for the adapter's tests: a device object with scripted engines, capability
// records, start and stop results and an optional ASIO face; stream engines that
// record what the adapter asks of them; and a topology miniport with a subdevice
// name. The adapter reaches them through the creator table the tests pass to
// AdapterDriverEntry.
#pragma once

#include <ksmedia.h>
#include <ntddk.h>
#include <portcls.h>

#include <string>
#include <vector>

#include "Adapter.h"
#include "AudioHal.h"
#include "IASIOPrivateInterface.h"
#include "KernelAlloc.h"
#include "StreamEngine.h"
#include "km/testapi.h"

namespace adapter_test {

constexpr ULONG kFakeTag = km::test::MakeTag("FkAd");

struct FakeEngineSpec {
  ULONG type;      // STREAM_ENGINE_RENDER or STREAM_ENGINE_CAPTURE
  ULONG terminal;  // the terminal-type code the engine reports
  bool asio = false;
  ULONG asioWord = HAL_CAPS_ASIO;  // the capability word 6 of an `asio` engine
  NTSTATUS update = STATUS_SUCCESS;
};

struct FakeScript {
  std::vector<FakeEngineSpec> engines;
  bool answersAsio = false;
  NTSTATUS init = STATUS_SUCCESS;
  NTSTATUS start = STATUS_SUCCESS;
  NTSTATUS asioOpen = STATUS_SUCCESS;
  bool createFails = false;
};

// What the fakes saw, in order.
struct FakeRecord {
  std::vector<std::string> calls;       // "Init", "Start", "Stop", "Remove 0", "ASIOOpen", ...
  std::vector<std::u16string> names;    // engine names, in the order set
  std::vector<PVOID> initArguments;     // device, lower, physical of the last Init
  std::vector<PFILE_OBJECT> asioFiles;  // file objects of ASIO opens and closes
  int preDispatches = 0;
  int devicesAlive = 0;
  int enginesAlive = 0;
  int miniportsAlive = 0;
};

FakeScript& Script();
FakeRecord& Record();

class FakeEngine : public CStreamEngine {
 public:
  FakeEngine(ULONG index, const FakeEngineSpec& spec) : CStreamEngine(nullptr, index), index_(index), spec_(spec) {
    ++Record().enginesAlive;
  }
  ~FakeEngine() override { --Record().enginesAlive; }
  STDMETHODIMP_(ULONG) GetEngineType() override { return spec_.type; }
  STDMETHODIMP_(ULONG) GetTerminalType() override { return spec_.terminal; }
  STDMETHODIMP_(NTSTATUS) SetName(PCWSTR name) override {
    Record().names.emplace_back(name);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) UpdateMiniport(PDEVICE_OBJECT, PIRP, PUNKNOWN) override {
    Record().calls.push_back("Update " + std::to_string(index_));
    return spec_.update;
  }
  STDMETHODIMP_(NTSTATUS) RemoveMiniport(PDEVICE_OBJECT, PIRP, PUNKNOWN) override {
    Record().calls.push_back("Remove " + std::to_string(index_));
    return STATUS_SUCCESS;
  }
  const FakeEngineSpec& spec() const { return spec_; }

 private:
  ULONG index_;
  FakeEngineSpec spec_;
};

class FakeDevice : public IASIOPrivateInterface, public CAudioHal {
 public:
  DECLARE_STD_UNKNOWN();
  FakeDevice();
  ~FakeDevice() override;

  STDMETHODIMP_(NTSTATUS) Init(PVOID, PDEVICE_OBJECT device, PVOID lower, PVOID physical) override {
    Record().calls.push_back("Init");
    Record().initArguments = {device, lower, physical};
    return Script().init;
  }
  STDMETHODIMP_(NTSTATUS) Start() override {
    Record().calls.push_back("Start");
    return Script().start;
  }
  STDMETHODIMP_(NTSTATUS) Stop() override {
    Record().calls.push_back("Stop");
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) PreDispatchIrp(PIRP) override {
    ++Record().preDispatches;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(ULONG) GetStreamEngineCount() override { return static_cast<ULONG>(engines_.size()); }
  STDMETHODIMP_(NTSTATUS) GetStreamEngine(ULONG index, PSTREAMENGINE* engine) override {
    if (index >= engines_.size()) return STATUS_INVALID_PARAMETER;
    *engine = engines_[index];
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetHalCaps(ULONG index, PHAL_CAPS caps) override {
    if (index >= engines_.size()) return STATUS_INVALID_PARAMETER;
    if (engines_[index]->spec().asio) caps->AsioWord = engines_[index]->spec().asioWord;
    return STATUS_SUCCESS;
  }

  STDMETHODIMP_(NTSTATUS) ASIOOpen(PFILE_OBJECT file) override {
    Record().calls.push_back("ASIOOpen");
    Record().asioFiles.push_back(file);
    return Script().asioOpen;
  }
  STDMETHODIMP_(NTSTATUS) ASIOReserved(PFILE_OBJECT) override { return STATUS_UNSUCCESSFUL; }
  STDMETHODIMP_(NTSTATUS) ASIOClose(PFILE_OBJECT file) override {
    Record().calls.push_back("ASIOClose");
    Record().asioFiles.push_back(file);
    return STATUS_SUCCESS;
  }
  // The protocol's operations are not the adapter's concern: refused.
  STDMETHODIMP_(NTSTATUS) ASIOGetDriverName(PFILE_OBJECT, PCHAR, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOGetChannels(PFILE_OBJECT, PVOID, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOGetChannelInfo(PFILE_OBJECT, PVOID, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOSetNotifyEvent(PFILE_OBJECT, ULONG64) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOReleaseNotifyEvent(PFILE_OBJECT) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOGetInUse(PFILE_OBJECT, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOGetFormatMask(PFILE_OBJECT, PVOID, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOGetLatencyTable(PFILE_OBJECT, PVOID, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOSetSampleType(PFILE_OBJECT, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOSetLatencyIndex(PFILE_OBJECT, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOGetLatencies(PFILE_OBJECT, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOGetSampleRate(PFILE_OBJECT, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOCanSampleRate(PFILE_OBJECT, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOSetSampleRate(PFILE_OBJECT, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOGetBufferSize(PFILE_OBJECT, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOCreateBuffers(PFILE_OBJECT, const VOID*, ULONG, PULONG64, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }
  STDMETHODIMP_(NTSTATUS) ASIODisposeBuffers(PFILE_OBJECT) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOStart(PFILE_OBJECT, ULONG64) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOStop(PFILE_OBJECT, PIRP) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOCanDoIoFormat(PFILE_OBJECT, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOSetIoFormat(PFILE_OBJECT, const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOGetIoFormat(PFILE_OBJECT, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
  STDMETHODIMP_(NTSTATUS) ASIOCleanup(PFILE_OBJECT) override { return STATUS_SUCCESS; }

 private:
  std::vector<FakeEngine*> engines_;  // one reference each
};

// The creators of the fakes, with the topology miniport of the fakes; `wave` is the
// WaveRT creation function handed to the engines (the fake engines never call it).
PCADAPTER_CREATORS FakeCreators();

}  // namespace adapter_test
