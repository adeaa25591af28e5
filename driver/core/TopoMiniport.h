// CTopoMiniport: the driver's topology miniport. Init reads the hardware
// abstraction's unit list once and turns it into a KS filter description: one pin
// per terminal unit (host-stream pins first), one node per control unit (in
// reverse list order) and the connections that follow the units' source lists. It
// names pins from registry values, tells the stream engines which topology pin a
// unit is (ISubdeviceInfo::GetConnectionId) and raises audio-control-change
// events when a unit reports a change. Its property handlers are in
// TopoProperties.cpp.
#pragma once

#include <portcls.h>

#include "AudioHal.h"
#include "AudioUnit.h"
#include "KernelAlloc.h"
#include "ObjectList.h"
#include "SubdeviceInfo.h"
#include "UnitControls.h"

// "TOPO": the miniport object, its descriptor arrays, lists and subdevice name.
constexpr ULONG TAG_TOPO_MINIPORT = 'OPOT';

// The fixed name the topology subdevice is registered under.
#define TOPO_SUBDEVICE_NAME u"Kessmoor"
// Bytes of the subdevice-name buffer.
#define TOPO_SUBDEVICE_NAME_BYTES 102

// Pin types whose pins read a name from the registry; one identifier each.
enum TopoPinName : ULONG {
  TopoPinNameSpeakers = 0,
  TopoPinNameHeadphones,
  TopoPinNameSpdifOut,
  TopoPinNameSpdifIn,
  TopoPinNameLineIn,
  TopoPinNameMicrophone,
  TopoPinNameHeadsetOut,
  TopoPinNameHeadsetIn,
  TopoPinNameCount
};

// Creation function of the topology miniport (the shape of PFNCREATEMINIPORT, so
// that subdevice installation takes either miniport's creator): out miniport (its
// non-delegating IUnknown with one reference), miniport class (unused), outer
// IUnknown, pool type of the object; the engine index is unused.
NTSTATUS CreateTopoMiniport(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN UnknownOuter, POOL_TYPE PoolType,
                            ULONG EngineIndex);

class CTopoMiniport : public IMiniportTopology, public IPowerNotify, public ISubdeviceInfo, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CTopoMiniport(PUNKNOWN UnknownOuter);
  ~CTopoMiniport() override;

  // IMiniport
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* Description) override;
  STDMETHODIMP_(NTSTATUS)
  DataRangeIntersection(ULONG PinId, PKSDATARANGE DataRange, PKSDATARANGE MatchingDataRange, ULONG OutputBufferLength,
                        PVOID ResultantFormat, PULONG ResultantFormatLength) override;
  // IMiniportTopology
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList, PPORTTOPOLOGY Port) override;
  // IPowerNotify
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE PowerState) override;
  // ISubdeviceInfo: in, a unit id; out, the index of the pin made from that unit.
  // No pin: STATUS_UNSUCCESSFUL and the value 0xFFFFFFFF.
  STDMETHODIMP_(NTSTATUS) GetConnectionId(PULONG Id) override;
  STDMETHODIMP_(NTSTATUS) GetSubdeviceName(PWSTR* Name) override;

  // The hardware abstraction's callback: a record {1, 1, unit id} of a node's unit
  // raises KSEVENT_CONTROL_CHANGE for that node.
  static void OnHalNotification(PVOID Context, PVOID Argument1, PVOID Argument2);

  // Read side for the property handlers (lists are fixed after Init).
  ULONG PinCount() const { return m_PinCount; }
  ULONG NodeCount() const { return m_NodeCount; }
  ULONG ConnectionCount() const { return m_ConnectionCount; }
  ULONG PowerState() const { return m_PowerState; }
  // Borrowed pointers; null when no entry has the index.
  PAUDIOUNIT PinUnit(ULONG PinIndex);
  PAUDIOUNIT NodeUnit(ULONG NodeIndex);
  // Raises KSEVENT_CONTROL_CHANGE for a node through the port's IPortEvents.
  void GenerateControlChange(ULONG NodeIndex);
  PPORTEVENTS PortEvents() const { return m_PortEvents; }

  // Handlers that are the miniport's own (TopoProperties.cpp).
  static NTSTATUS JackDescriptionGeneralHandler(PPCPROPERTY_REQUEST Request);
  static NTSTATUS SetOutputPinTypeHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit);
  static NTSTATUS OutputSelectorHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit);
  static NTSTATUS LongValueArrayHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit);

 private:
  struct UnitEntry {
    PAUDIOUNIT Unit;  // one reference
    ULONG Index;
  };

  NTSTATUS CollectPins();
  NTSTATUS CollectNodes();
  NTSTATUS BuildFilterDescriptor();
  NTSTATUS BuildPin(ULONG Index, PAUDIOUNIT Unit, PCPIN_DESCRIPTOR* Pin);
  NTSTATUS BuildNode(PAUDIOUNIT Unit, PCNODE_DESCRIPTOR* Node);
  NTSTATUS DiscoverConnections();
  NTSTATUS WalkNode(UnitEntry* Node, ULONG Depth);
  NTSTATUS AddConnection(ULONG FromNode, ULONG FromPin, ULONG ToNode, ULONG ToPin);
  UnitEntry* FindPinByUnitId(ULONG UnitId);
  UnitEntry* FindNodeByUnitId(ULONG UnitId);
  void ReadPinName(ULONG PinIndex, PCWSTR BaseName, TopoPinName Field, const GUID** Name);
  void FreeDescriptors();
  void EmptyLists();

  PPCFILTER_DESCRIPTOR m_Filter;
  PCPIN_DESCRIPTOR* m_Pins;
  PCNODE_DESCRIPTOR* m_Nodes;
  PCCONNECTION_DESCRIPTOR* m_Connections;
  PPORTTOPOLOGY m_Port;
  PPORTEVENTS m_PortEvents;
  PWSTR m_SubdeviceName;
  PVOID m_HalCallback;
  PAUDIOHAL m_Hal;
  ULONG m_PowerState;
  CObjectList m_PinList;         // UnitEntry*
  CObjectList m_NodeList;        // UnitEntry*
  CObjectList m_ConnectionList;  // PCCONNECTION_DESCRIPTOR*
  ULONG m_PinCount;
  ULONG m_NodeCount;
  ULONG m_ConnectionCount;
  UCHAR* m_WalkState;  // per node index during the connection walk: 0 new, 1 on the path, 2 done
  GUID m_PinNames[TopoPinNameCount];
  GUID m_EffectName25;
  GUID m_EffectName26;
};
