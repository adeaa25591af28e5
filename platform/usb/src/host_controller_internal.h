// The virtual host controller's state, shared by the files of its sections:
//
//   host_controller.cpp  the test API: plugging devices in, faults, what happened
//   transfers.cpp        the work and completion queues; completing and cancelling
//                        transfers; faults; URB dispatch; interrupt and bulk transfers
//   control_pipe.cpp     the default pipe: the descriptors the host keeps, control
//                        transfers, selecting configurations and interfaces, pipe resets
//   isochronous.cpp      isochronous scheduling on the frame clock
//   bus_interface.cpp    the internal device controls (port status, reset, cycle, idle),
//                        the USBDI bus interface, PnP and power
//
// Locks: `mu_` guards the bus state (pipes, transfers, faults, the URB log) and is
// held while the frame scheduler talks to the model; `modelMu_` serialises every
// call into the device model and is always taken after `mu_`, never before it. The
// work and completion queues have their own locks and are never held across a call
// out of the controller.
#pragma once

#include <usbdi.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/device_model.h"
#include "platform/usb/host_controller.h"

namespace platform::usb {

struct HostController::Impl : HostPort {
  static constexpr clock::Nanos kFrame = clock::kMillisecond;

  struct Pipe {
    std::uint8_t address = 0;
    std::uint8_t type = 0;
    std::uint16_t maxPacket = 0;
    std::uint8_t interval = 1;
    std::uint8_t interfaceNumber = 0;
    bool halted = false;
    bool streaming = false;  // an isochronous stream is scheduled; nextFrame is valid
    ULONG nextFrame = 0;
  };

  struct Transfer {
    PIRP irp = nullptr;
    PURB urb = nullptr;
    Pipe* pipe = nullptr;  // null: default pipe
    std::size_t record = 0;      // its number in the URB log
    std::uint64_t sequence = 0;  // submission order: a pipe serves its transfers first in, first out
    bool hold = false;      // never completes by itself
    clock::Nanos late = 0;  // completion delay
    // The host is copying to or from the client's buffer outside the lock: an end
    // (cancel, abort, removal) waits for the copy and is carried out after it, so
    // the buffer is never touched once the IRP is completed.
    bool running = false;
    bool endPending = false;
    NTSTATUS endStatus = STATUS_SUCCESS;
    USBD_STATUS endUrbStatus = USBD_STATUS_SUCCESS;
    bool in = false;
    UCHAR* buffer = nullptr;  // the transfer buffer in system space (given directly or as an MDL)
    ULONG length = 0;         // bytes the client asked for
    // Interrupt and bulk IN: bytes received so far.
    ULONG received = 0;
    // Isochronous.
    bool iso = false;
    ULONG start = 0;
    ULONG frames = 0;
    ULONG onTime = 0;  // first frame still ahead when the transfer was scheduled
    ULONG carried = 0;  // the next frame the scheduler has to carry for it
    ULONG packetsPerFrame = 1;
    ULONG framesPerPacket = 1;
    std::vector<ULONG> slots;  // per packet: OUT bytes to send, IN room in the buffer
    std::map<ULONG, USBD_STATUS> injected;
  };

  struct Completion {
    PIRP irp;
    NTSTATUS status;
  };

  explicit Impl(HostControllerOptions o) : options(std::move(o)) {}

  // ---- state (mu_) ----
  mutable std::mutex mu_;
  std::mutex modelMu_;
  HostControllerOptions options;
  DeviceModel* model = nullptr;
  bool connected = false;
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  std::uint16_t vendorId = 0, productId = 0, revision = 0;
  std::vector<UCHAR> deviceDescriptor;
  std::vector<UCHAR> configuration;  // the device's configuration descriptor, as the host read it
  // A composite device: the PDO is the generic parent's child for one function, which
  // sees only its interfaces (composite.h). The device's own configuration is set once,
  // when the function first selects it.
  // views[0] is the function of `pdo`; the others are its siblings, whose PDOs are
  // made when a test asks for them (FunctionPdo). A device that is not split has one
  // view, which sees everything.
  bool composite = false;
  struct FunctionView {
    std::vector<std::uint8_t> interfaces;
    std::vector<std::uint8_t> endpoints;
    std::vector<UCHAR> configuration;  // as the parent returns it to the function
    // The handle the function's last selection returned (null while it has none). Each
    // function keeps its own, as the generic parent gives each child its own: a
    // sibling selecting its interfaces leaves this one's handle valid.
    USBD_CONFIGURATION_HANDLE handle = nullptr;
  };
  std::vector<FunctionView> views{FunctionView{}};
  std::map<std::size_t, PDEVICE_OBJECT> siblingPdos;  // by view index
  std::uint8_t configurationValue = 0;
  int configurationToken = 0;  // counts selections, so that no handle is given twice
  std::map<std::uint8_t, std::uint8_t> alternates;  // interface number -> alternate setting selected
  std::map<Pipe*, std::unique_ptr<Pipe>> pipes;
  std::vector<std::unique_ptr<Pipe>> retiredPipes;  // handles are never reused
  std::map<PIRP, std::unique_ptr<Transfer>> transfers;
  std::vector<Fault> faults;
  struct PacketFault {
    std::uint8_t endpoint;
    ULONG index;
    USBD_STATUS status;
    int transfers;
  };
  std::vector<PacketFault> packetFaults;
  NTSTATUS portStatusFault = STATUS_SUCCESS;
  int portStatusFaults = 0;
  bool failBusTime = false;
  // The URB log, cut to its last kUrbLogLimit records so that a long run does not grow
  // with every transfer. A record's number counts from the controller's first URB:
  // the log holds numbers logDropped .. logDropped + log.size() - 1.
  static constexpr std::size_t kUrbLogLimit = 1 << 16;
  std::deque<UrbRecord> log;
  std::size_t logDropped = 0;
  UrbRecord* LoggedUrb(std::size_t record);
  std::uint64_t nextSequence = 0;
  int resets = 0, cycles = 0, busRefs = 0;
  PIRP idleIrp = nullptr;
  // Frame scheduler.
  bool tickScheduled = false;
  clock::TimerId tickId = 0;
  ULONG processedUpTo = 0;
  clock::Nanos isoSubmissionDelay = 0;  // test API: DelayNextIsoSubmission

  // ---- threads ----
  // The host thread, the completion thread and a quiescing caller each wait on their
  // own condition, so that queueing work wakes only the thread that takes it.
  std::mutex qmu_;
  std::condition_variable workCv_, completionCv_, idleCv_;
  std::deque<std::function<void()>> work;
  std::deque<Completion> completions;
  bool workBusy = false, completionBusy = false, stopping = false;
  std::thread worker, completer;
  std::vector<std::thread> idleThreads;
  clock::QuiescerId quiescer = 0;

  ULONG CurrentFrame() const { return options.frameBase + static_cast<ULONG>(clock::Now() / kFrame); }
  clock::Nanos FrameStart(ULONG frame) const {
    return static_cast<clock::Nanos>(frame - options.frameBase) * kFrame;
  }
  bool HighSpeed() const { return model != nullptr && model->GetSpeed() == Speed::kHigh; }

  // ---- transfers.cpp: queues ----
  void Post(std::function<void()> job);
  void QueueCompletion(PIRP irp, NTSTATUS status);
  void WorkerLoop();
  void CompletionLoop();
  bool IdleLocked() const;
  void Quiesce();

  // ---- transfers.cpp: HostPort ----
  void EndpointReady(std::uint8_t address) override;

  // ---- transfers.cpp: completion of transfers ----
  static NTSTATUS StatusFromUsbd(USBD_STATUS s);
  static NTSTATUS CompleteNow(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
  void Record(std::size_t index, NTSTATUS s, USBD_STATUS u);
  void FinishLocked(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus);
  void Finish(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus);
  static void CancelRoutine(PDEVICE_OBJECT device, PIRP irp);
  Transfer& Track(PIRP irp, PURB urb, Pipe* pipe, std::size_t record);
  void FailAllLocked(NTSTATUS status, USBD_STATUS urbStatus, const Pipe* onlyPipe = nullptr);
  // Marks a tracked transfer as being carried out outside the lock; false when it has
  // already ended (cancelled). EndRun ends it with its result, or with the end that
  // came while it ran.
  bool BeginRun(PIRP irp);
  void EndRun(PIRP irp, NTSTATUS status, USBD_STATUS urbStatus);

  // ---- transfers.cpp: faults ----
  std::optional<Fault> TakeFault(USHORT function, std::uint8_t endpoint, const SetupPacket* setup);

  // ---- transfers.cpp: dispatch ----
  static bool IsPipeReset(USHORT f);
  static void RequirePassive(PIRP irp, const char* request);
  NTSTATUS SubmitUrb(PIRP irp, PURB urb, std::size_t view);

  // ---- transfers.cpp: interrupt and bulk ----
  static UCHAR* SystemBuffer(PVOID buffer, PMDL mdl);
  static ULONG MaxPacketOf(const Pipe& p);
  void ServiceIn(std::uint8_t address);

  // ---- composite.cpp (the parent's side) ----
  void SplitComposite();
  bool InFunction(std::uint8_t interfaceNumber, std::size_t view) const;
  // A request whose recipient is an interface or endpoint of another function.
  bool OutsideFunction(const SetupPacket& s, std::size_t view) const;

  // ---- control_pipe.cpp ----
  ControlReply ModelControl(const SetupPacket& s, std::span<const std::uint8_t> out);
  void ReadDescriptors();
  PUSB_CONFIGURATION_DESCRIPTOR HostConfiguration();
  std::vector<PUSB_ENDPOINT_DESCRIPTOR> Endpoints(PUSB_INTERFACE_DESCRIPTOR i);
  void RetireInterfacePipes(std::uint8_t interfaceNumber);
  USBD_STATUS FillInterface(PUSBD_INTERFACE_INFORMATION info, size_t room, PUSB_INTERFACE_DESCRIPTOR d);
  USBD_STATUS SelectConfiguration(PURB urb, std::size_t view);
  USBD_STATUS SelectInterface(PURB urb, std::size_t view);
  bool BuildSetup(PURB urb, SetupPacket& s, UCHAR*& buffer, ULONG& length);
  USBD_STATUS RunControl(PURB urb, const std::optional<Fault>& fault, std::size_t view);

  // ---- isochronous.cpp ----
  static ULONG MaxBytesPerInterval(const Pipe& p);
  static ULONG FrameOfPacket(const Transfer& t, ULONG index);
  USBD_STATUS PrepareIso(Transfer& t);
  // Whether every frame of the transfer had gone by when it was scheduled.
  static bool EntirelyLate(const Transfer& t) { return static_cast<LONG>(t.start + t.frames - t.onTime) <= 0; }
  void ScheduleTickLocked();
  void Tick();
  void ProcessFrame(ULONG frame);
  void CompleteIsoLocked(PIRP irp);

  // ---- bus_interface.cpp ----
  NTSTATUS ResetPort();
  NTSTATUS InternalControl(PIRP irp, std::size_t view);
  static void BusReference(PVOID context);
  static void BusDereference(PVOID context);
  static void GetVersion(PVOID, PUSBD_VERSION_INFORMATION version, PULONG capabilities);
  static NTSTATUS QueryBusTime(PVOID context, PULONG frame);
  static NTSTATUS SubmitIsoOut(PVOID, PURB) { return STATUS_NOT_SUPPORTED; }
  static NTSTATUS QueryBusInformation(PVOID, ULONG, PVOID, PULONG, PULONG) { return STATUS_NOT_SUPPORTED; }
  static BOOLEAN IsHighSpeed(PVOID context);
  NTSTATUS Pnp(PIRP irp);
  void Disconnect();
  // The PDOs' dispatch routines. A PDO's extension names the controller and the
  // function (view) it is the child of.
  struct PdoExtension {
    Impl* impl;
    std::size_t view;
  };
  static Impl* Of(PDEVICE_OBJECT device) { return static_cast<PdoExtension*>(device->DeviceExtension)->impl; }
  static std::size_t ViewOf(PDEVICE_OBJECT device) { return static_cast<PdoExtension*>(device->DeviceExtension)->view; }
  PDEVICE_OBJECT MakePdo(std::size_t view);
  static NTSTATUS DispatchInternal(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
  static NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp);
};

}  // namespace platform::usb
