// IStreamClient: a client object that takes part in every packet of a stream engine.
// The engine holds one reference per client list entry (CStreamEngine::AddClient,
// CStreamEngine::AddClientB) and, on each packet, calls RunSecond on the objects of
// its second client list and then RunFirst on those of its first client list, with
// the current format and the planar float buffers of the packet. Both run at
// DISPATCH_LEVEL under the engine's spin lock: they must not allocate, wait or take
// that lock.
#pragma once

#include <ntddk.h>
#include <stdunk.h>
#include <mmreg.h>

DECLARE_INTERFACE_(IStreamClient, IUnknown) {
  // Slots 3 to 6 are the client's own; the engine never calls them.
  STDMETHOD_(NTSTATUS, ClientSlot3)() PURE;  // 3
  STDMETHOD_(NTSTATUS, ClientSlot4)() PURE;  // 4
  STDMETHOD_(NTSTATUS, ClientSlot5)() PURE;  // 5
  STDMETHOD_(NTSTATUS, ClientSlot6)() PURE;  // 6
  // Works on `Frames` frames of each of the format's channel buffers in place.
  STDMETHOD_(NTSTATUS, RunSecond)(const WAVEFORMATEXTENSIBLE* Format, float* const* Channels,
                                  ULONG Frames) PURE;  // 7
  STDMETHOD_(NTSTATUS, RunFirst)(const WAVEFORMATEXTENSIBLE* Format, float* const* Channels,
                                 ULONG Frames) PURE;  // 8

 protected:
  ~IStreamClient() = default;
};
typedef IStreamClient* PSTREAMCLIENT;
