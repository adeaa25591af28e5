// What installing a subdevice needs of the driver's miniports: the private
// ISubdeviceInfo interface that the topology and the WaveRT miniports answer, and
// the creation function through which a stream engine makes its WaveRT miniport.
#pragma once

#include <portcls.h>

// {1C704CEB-6111-4878-A9AF-0575E1C79F76}
DEFINE_GUID(IID_ISubdeviceInfo, 0x1C704CEB, 0x6111, 0x4878, 0xA9, 0xAF, 0x05, 0x75, 0xE1, 0xC7, 0x9F, 0x76);

// The value that passes through GetConnectionId joins the two filters: the WaveRT
// miniport writes the unit id of its engine's host-stream terminal (leaving the
// value as it was when the engine has none, and always succeeding); the topology
// miniport takes a unit id on entry and writes the index of the pin made from that
// unit (0 and STATUS_UNSUCCESSFUL when no pin has it).
DECLARE_INTERFACE_(ISubdeviceInfo, IUnknown) {
  STDMETHOD_(NTSTATUS, GetConnectionId)(PULONG Id) PURE;  // 3
  // The name the subdevice is registered under. The string belongs to the
  // miniport and lives as long as it does; a null out pointer is
  // STATUS_INVALID_PARAMETER.
  STDMETHOD_(NTSTATUS, GetSubdeviceName)(PWSTR* Name) PURE;  // 4

 protected:
  ~ISubdeviceInfo() = default;
};
typedef ISubdeviceInfo* PSUBDEVICEINFO;

// Creation function of a stream engine's WaveRT miniport: out miniport (its
// non-delegating IUnknown with one reference), miniport class, outer IUnknown, pool
// type, and the engine's position in the hardware abstraction's engine list.
typedef NTSTATUS (*PFNCREATEMINIPORT)(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN UnknownOuter,
                                      POOL_TYPE PoolType, ULONG EngineIndex);
