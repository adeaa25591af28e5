/*
 * Answers the property and event requests that port-class routes to the topology filter and its
 * nodes. The automation tables at the end name the dispatchers; a node dispatcher checks the
 * property, borrows the node's unit from the miniport and passes it on by property or by unit
 * kind. Handlers then query the unit for a control interface, test instance and value sizes before
 * touching either buffer, call the control and release it. Jack and terminal requests instead
 * carry a pin index in the first instance word. ValueSize arrives as the caller's buffer size and
 * leaves a successful reply as the bytes used.
 */
#include "TopoProperties.h"

#include <wpptrace.h>

#include <cstring>

#include "PoolTags.h"
#include "TopoMiniport.h"

enum : unsigned { TRACE_TOPOLOGY = 4 };
#define TOPO_TRACE(...) DoTraceMessage(TRACE_TOPOLOGY, __VA_ARGS__)

namespace {

// Masks reported in the AccessFlags word of basic-support replies. Keep each in step with the
// verbs its handler answers, because the mask is what a client learns about the property.
constexpr ULONG kAccessGetSetBasic = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kAccessSetBasic = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kAccessGetBasic = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kDescriptionBytes = sizeof(KSPROPERTY_DESCRIPTION);                         // 40
// The 36 bytes are the single VALUES member that GainPadHandler lays out by hand: 40 + 16 + 36 =
// 92. Change that layout and this sum together, or the size test no longer covers the writes.
constexpr ULONG kGainPadBytes = kDescriptionBytes + sizeof(KSPROPERTY_MEMBERSHEADER) + 36;  // 92
constexpr ULONG kBoundsBytes =
    kDescriptionBytes + sizeof(KSPROPERTY_MEMBERSHEADER) + sizeof(KSPROPERTY_BOUNDS_LONG);  // 64

bool IsSet(const PCPROPERTY_REQUEST* Request, const GUID& Set) {
  return IsEqualGUID(*Request->PropertyItem->Set, Set) != FALSE;
}
ULONG IdOf(const PCPROPERTY_REQUEST* Request) { return Request->PropertyItem->Id; }
bool IsAudio(const PCPROPERTY_REQUEST* Request, ULONG Id) {
  return IsSet(Request, KSPROPSETID_Audio) && IdOf(Request) == Id;
}

// The miniport behind a request: the port hands its miniport's IUnknown as the major
// target, and only this miniport's tables name these handlers.
CTopoMiniport* TopoOf(PUNKNOWN Target) {
  if (!Target) return nullptr;
  PMINIPORTTOPOLOGY miniport = nullptr;
  if (!NT_SUCCESS(Target->QueryInterface(IID_IMiniportTopology, reinterpret_cast<PVOID*>(&miniport)))) return nullptr;
  miniport->Release();  // the port holds the miniport for as long as it sends requests
  // The downcast is valid because the pointer came from the IMiniportTopology query: the class has
  // several interface bases, and this one fixes the offset the cast has to undo. The result is
  // borrowed, so callers must not release it.
  return static_cast<CTopoMiniport*>(miniport);
}

// The node's unit, or null when the node is not below the count or not in the list.
PAUDIOUNIT NodeUnitOf(const PCPROPERTY_REQUEST* Request) {
  CTopoMiniport* topo = TopoOf(Request->MajorTarget);
  // The bound also refuses requests aimed at the filter itself, whose node is ULONG(-1).
  if (!topo || Request->Node >= topo->NodeCount()) return nullptr;
  return topo->NodeUnit(Request->Node);
}

// Index counts 32-bit words, so index 1 reads bytes 4 to 7. The copy works at any alignment but
// checks no size; HasInstance must first have confirmed 4 * Index + 4 bytes.
ULONG InstanceWord(const PCPROPERTY_REQUEST* Request, ULONG Index) {
  ULONG word;
  std::memcpy(&word, static_cast<const UCHAR*>(Request->Instance) + 4 * Index, sizeof(word));
  return word;
}
// Offset counts bytes here, not words as in InstanceWord. The caller must already know that Offset
// + 4 bytes fit in Value.
void WriteWord(PCPROPERTY_REQUEST* Request, ULONG Offset, ULONG Word) {
  std::memcpy(static_cast<UCHAR*>(Request->Value) + Offset, &Word, sizeof(Word));
}
ULONG ValueWord(const PCPROPERTY_REQUEST* Request) {
  ULONG word;
  std::memcpy(&word, Request->Value, sizeof(word));
  return word;
}
bool HasInstance(const PCPROPERTY_REQUEST* Request, ULONG Bytes) {
  return Request->Instance && Request->InstanceSize >= Bytes;
}
// The size is 64 bits wide so that a computed need such as 4 * count + 8 is compared before it can
// be cut to 32 bits. A null Value fails for every size, zero included.
bool HasValue(const PCPROPERTY_REQUEST* Request, ULONGLONG Bytes) {
  return Request->Value && ULONGLONG(Request->ValueSize) >= Bytes;
}

// Fetches one control interface of a unit. On success the caller owns a reference and has to
// release it on every path out; on failure Out is null whatever the query left there, and there is
// nothing to release.
template <typename Face>
NTSTATUS FaceOf(PAUDIOUNIT Unit, REFIID Iid, Face** Out) {
  *Out = nullptr;
  NTSTATUS status = Unit->QueryInterface(Iid, reinterpret_cast<PVOID*>(Out));
  if (!NT_SUCCESS(status)) *Out = nullptr;
  return status;
}

// Writes the KS property description. Members of basic-support replies follow it.
void WriteDescription(PCPROPERTY_REQUEST* Request, ULONG Access, ULONG Size, ULONG VarType, ULONG MembersLists) {
  KSPROPERTY_DESCRIPTION d = {};
  d.AccessFlags = Access;
  // Size is the length of the complete reply, even when only these 40 bytes are written, so a
  // caller with a short buffer learns how much to allocate for the members.
  d.DescriptionSize = Size;
  d.PropTypeSet.Set = KSPROPTYPESETID_General;
  d.PropTypeSet.Id = VarType;
  d.PropTypeSet.Flags = 0;
  d.MembersListCount = MembersLists;
  d.Reserved = 0;
  std::memcpy(Request->Value, &d, sizeof(d));
}
// Goes directly behind the description, at bytes 40 to 55. MembersSize is the size of one member
// and Count the number of them; the caller must have checked that header and members fit.
void WriteMembersHeader(PCPROPERTY_REQUEST* Request, ULONG MembersFlags, ULONG MembersSize, ULONG Count, ULONG Flags) {
  KSPROPERTY_MEMBERSHEADER h = {MembersFlags, MembersSize, Count, Flags};
  std::memcpy(static_cast<UCHAR*>(Request->Value) + kDescriptionBytes, &h, sizeof(h));
}

// The common front of every basic-support reply of a full description of Full
// bytes: below 4 bytes the size needed and STATUS_BUFFER_TOO_SMALL; 4 to 39 bytes
// the access flags alone. Returns true when the caller writes the description.
bool BasicSupportFront(PCPROPERTY_REQUEST* Request, ULONG Access, ULONG Full, NTSTATUS* Status) {
  // ValueSize carries the full length back, so a first call with an empty buffer tells the client
  // what to allocate.
  if (!Request->Value || Request->ValueSize < sizeof(ULONG)) {
    Request->ValueSize = Full;
    *Status = STATUS_BUFFER_TOO_SMALL;
    return false;
  }
  // With 4 to 39 bytes the client gets one word, the access mask. From 40 bytes on the caller
  // takes over, with room guaranteed for the description but not for members.
  if (Request->ValueSize < kDescriptionBytes) {
    WriteWord(Request, 0, Access);
    Request->ValueSize = sizeof(ULONG);
    *Status = STATUS_SUCCESS;
    return false;
  }
  return true;
}

// Basic support of a per-channel control with n stepped-range members.
template <typename Members>
NTSTATUS SteppedBasicSupport(PCPROPERTY_REQUEST* Request, ULONG Channels, ULONG VarType, Members WriteMembers) {
  // 56 is the 40-byte description plus the 16-byte members header, and each channel adds a 16-byte
  // stepping record: two channels need 88 bytes. The sum is 64-bit because the channel count comes
  // from the unit; one too large for a ULONG is reported as MAXULONG and can never pass the size
  // test below.
  const ULONGLONG full = 16ull * Channels + 56;
  const ULONG fullBytes = full > MAXULONG ? MAXULONG : ULONG(full);
  NTSTATUS status = STATUS_SUCCESS;
  if (!BasicSupportFront(Request, kAccessGetSetBasic, fullBytes, &status)) return status;
  WriteDescription(Request, kAccessGetSetBasic, fullBytes, VarType, 1);
  // A buffer of 40 to 87 bytes, in the two-channel case, receives the description alone. It still
  // announces one members list and a DescriptionSize of 88, which is the cue to ask again with
  // more room.
  if (full <= Request->ValueSize) {
    WriteMembersHeader(Request, KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), Channels,
                       KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL);
    // The callback fills the records from byte 56 on, and its status becomes the reply's, so a
    // failed range query fails the whole request.
    status =
        WriteMembers(reinterpret_cast<UCHAR*>(Request->Value) + kDescriptionBytes + sizeof(KSPROPERTY_MEMBERSHEADER));
    Request->ValueSize = fullBytes;
  } else {
    Request->ValueSize = kDescriptionBytes;
  }
  return status;
}

// Basic support of a 64-byte ranges reply {minimum, maximum}.
NTSTATUS BoundsBasicSupport(PCPROPERTY_REQUEST* Request, ULONG Access, ULONG Minimum, ULONG Maximum) {
  NTSTATUS status = STATUS_SUCCESS;
  if (!BasicSupportFront(Request, Access, kBoundsBytes, &status)) return status;
  // Between 40 and 63 bytes only the description fits. It then announces zero members lists,
  // unlike SteppedBasicSupport, while DescriptionSize still says 64.
  const bool full = Request->ValueSize >= kBoundsBytes;
  WriteDescription(Request, Access, kBoundsBytes, VT_UI4, full ? 1 : 0);
  if (!full) {
    Request->ValueSize = kDescriptionBytes;
    return STATUS_SUCCESS;
  }
  WriteMembersHeader(Request, KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_BOUNDS_LONG), 1, 0);
  KSPROPERTY_BOUNDS_LONG bounds;
  // The unsigned side of the bounds goes with VT_UI4: 0xFFFFFFFF is the highest value here, not
  // -1.
  bounds.UnsignedMinimum = Minimum;
  bounds.UnsignedMaximum = Maximum;
  std::memcpy(static_cast<UCHAR*>(Request->Value) + kDescriptionBytes + sizeof(KSPROPERTY_MEMBERSHEADER), &bounds,
              sizeof(bounds));
  Request->ValueSize = kBoundsBytes;
  return STATUS_SUCCESS;
}

// A single 32-bit switch or value: the reply of GET and SET.
NTSTATUS ReplyWord(PCPROPERTY_REQUEST* Request, NTSTATUS Status) {
  // The control call is an argument of this function, so it has already run by now. A failed call
  // leaves ValueSize as it came in.
  if (NT_SUCCESS(Status)) Request->ValueSize = sizeof(ULONG);
  return Status;
}

// A size that KS multiple-item replies check: zero asks for the size
// (STATUS_BUFFER_OVERFLOW), a smaller buffer is STATUS_BUFFER_TOO_SMALL.
bool SizeQuery(PCPROPERTY_REQUEST* Request, ULONGLONG Needed, NTSTATUS* Status) {
  // Capping matters for the reported size only; the comparison further down uses the uncut 64-bit
  // value, so a need above 4 GB can never be met.
  const ULONG needed = Needed > MAXULONG ? MAXULONG : ULONG(Needed);
  // Zero has to be tested before the null check, since a size query normally comes without a
  // buffer and would otherwise get the wrong status. Neither status passes NT_SUCCESS, so callers
  // can go on testing the status alone.
  if (Request->ValueSize == 0) {
    Request->ValueSize = needed;
    *Status = STATUS_BUFFER_OVERFLOW;
    return false;
  }
  if (!Request->Value || ULONGLONG(Request->ValueSize) < Needed) {
    Request->ValueSize = needed;
    *Status = STATUS_BUFFER_TOO_SMALL;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Node handlers

NTSTATUS OnOffHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit) {
  PAGED_CODE();
  PONOFFCONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, IID_IOnOffControl, &control);
  if (!NT_SUCCESS(status)) return status;
  switch (Request->Verb) {
    case KSPROPERTY_TYPE_GET:
      // The first instance word is the channel. It is passed to the control unchecked, so the
      // channel range is the unit's to enforce.
      if (!HasInstance(Request, 4) || !HasValue(Request, 4)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      // The control writes a single byte while the reply is a 32-bit word. Without this clearing,
      // the other three bytes would return whatever the caller's buffer held.
      WriteWord(Request, 0, 0);
      status =
          ReplyWord(Request, control->GetChannelValue(InstanceWord(Request, 0), static_cast<PUCHAR>(Request->Value)));
      break;
    case KSPROPERTY_TYPE_SET:
      if (!HasInstance(Request, 4) || !HasValue(Request, 4)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      // The whole word is reduced to 0 or 1 before it narrows to a byte. A plain cast would turn
      // 0x100 into 0 and switch the control off.
      status = ReplyWord(Request, control->SetChannelValue(InstanceWord(Request, 0), ValueWord(Request) ? 1 : 0));
      break;
    case KSPROPERTY_TYPE_BASICSUPPORT: {
      ULONG channels = 0;
      status = control->GetNumOfSupportOnOffChannel(&channels);
      if (!NT_SUCCESS(status)) break;
      status = SteppedBasicSupport(Request, channels, VT_BOOL, [channels](UCHAR* out) {
        for (ULONG i = 0; i < channels; ++i) {
          KSPROPERTY_STEPPING_LONG step = {};
          // One step from 0 to 1 describes a switch; the record is repeated unchanged for each
          // channel.
          step.SteppingDelta = 1;
          step.Bounds.SignedMinimum = 0;
          step.Bounds.SignedMaximum = 1;
          std::memcpy(out + SIZE_T(i) * sizeof(step), &step, sizeof(step));
        }
        return STATUS_SUCCESS;
      });
      break;
    }
    default:
      status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  return status;
}

// Checks that the property suits the unit's kind. The tone table offers bass, mid and treble on
// every node that uses it, so a treble request can reach a bass unit and is refused here. The
// private level property fits any kind; whether the unit has a volume interface then decides.
bool LevelFitsKind(PPCPROPERTY_REQUEST Request, ULONG Kind) {
  if (IsSet(Request, KSPROPSETID_PrivateTopology)) return IdOf(Request) == TOPO_PROP_LEVEL_WITH_EVENT;
  if (!IsSet(Request, KSPROPSETID_Audio)) return false;
  switch (IdOf(Request)) {
    case KSPROPERTY_AUDIO_VOLUMELEVEL:
      return Kind == UnitKindVolume || Kind == UnitKindMicBoost;
    case KSPROPERTY_AUDIO_BASS:
      return Kind == UnitKindBass;
    case KSPROPERTY_AUDIO_MID:
      return Kind == UnitKindMid;
    case KSPROPERTY_AUDIO_TREBLE:
      return Kind == UnitKindTreble;
    default:
      return false;
  }
}

// Serves volume, microphone boost and the three tone controls through one interface, as all of
// them are a signed level per channel with a common range. The kind check comes before the
// interface query, so a mismatch returns with nothing to release.
NTSTATUS VolumeLevelHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit) {
  PAGED_CODE();
  if (!LevelFitsKind(Request, Unit->GetUnitType())) return STATUS_INVALID_PARAMETER;
  PVOLUMECONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, IID_IVolumeControl, &control);
  if (!NT_SUCCESS(status)) return status;
  switch (Request->Verb) {
    case KSPROPERTY_TYPE_GET:
      if (!HasInstance(Request, 4) || !HasValue(Request, 4)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      status =
          ReplyWord(Request, control->GetVolumeValue(InstanceWord(Request, 0), static_cast<PLONG>(Request->Value)));
      break;
    case KSPROPERTY_TYPE_SET:
      if (!HasInstance(Request, 4) || !HasValue(Request, 4)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      status = ReplyWord(Request, control->SetVolumeValue(InstanceWord(Request, 0), LONG(ValueWord(Request))));
      // Only a write through the private set raises the control-change event from here; the
      // standard audio properties change the level without it. The event follows a successful
      // write, so a listener that reads back finds the new level.
      if (NT_SUCCESS(status) && IsSet(Request, KSPROPSETID_PrivateTopology)) {
        if (CTopoMiniport* topo = TopoOf(Request->MajorTarget)) topo->GenerateControlChange(Request->Node);
      }
      break;
    case KSPROPERTY_TYPE_BASICSUPPORT: {
      ULONG channels = 0;
      status = control->GetNumOfSupportVolumeChannel(&channels);
      if (!NT_SUCCESS(status)) break;
      status = SteppedBasicSupport(Request, channels, VT_I4, [control, channels](UCHAR* out) {
        // The range is read once and copied to all channels. If the read fails, no record is
        // written and its status is returned through SteppedBasicSupport.
        LONG maximum = 0, minimum = 0, resolution = 0;
        NTSTATUS s = control->GetVolumeRange(&maximum, &minimum, &resolution);
        if (!NT_SUCCESS(s)) return s;
        for (ULONG i = 0; i < channels; ++i) {
          KSPROPERTY_STEPPING_LONG step = {};
          step.SteppingDelta = ULONG(resolution);
          step.Bounds.SignedMinimum = minimum;
          step.Bounds.SignedMaximum = maximum;
          std::memcpy(out + SIZE_T(i) * sizeof(step), &step, sizeof(step));
        }
        return STATUS_SUCCESS;
      });
      break;
    }
    default:
      status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  return status;
}

// Reads or sets a selector's chosen input as one 32-bit word. There is no basic-support case, so
// that verb ends in STATUS_INVALID_PARAMETER, in line with the mux table, which offers GET and SET
// only. The selection is not range-checked here but left to the control.
NTSTATUS MuxSourceHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit) {
  PAGED_CODE();
  if (!HasValue(Request, 4)) return STATUS_INVALID_PARAMETER;
  PSELECTORCONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, IID_ISelectorControl, &control);
  if (!NT_SUCCESS(status)) return status;
  if (Request->Verb == KSPROPERTY_TYPE_GET) {
    status = ReplyWord(Request, control->GetSelection(static_cast<PULONG>(Request->Value)));
  } else if (Request->Verb == KSPROPERTY_TYPE_SET) {
    status = ReplyWord(Request, control->SetSelection(ValueWord(Request)));
  } else {
    status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  return status;
}

// Kind 8: a gain pad, one VALUES member carrying the node name and its range.
NTSTATUS GainPadHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit) {
  PAGED_CODE();
  PVOLUMECONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, IID_IVolumeControl, &control);
  if (!NT_SUCCESS(status)) return status;
  switch (Request->Verb) {
    case KSPROPERTY_TYPE_GET:
      status = HasInstance(Request, 4) && HasValue(Request, 4)
                   ? ReplyWord(Request,
                               control->GetVolumeValue(InstanceWord(Request, 0), static_cast<PLONG>(Request->Value)))
                   : STATUS_INVALID_PARAMETER;
      break;
    case KSPROPERTY_TYPE_SET:
      status = HasInstance(Request, 4) && HasValue(Request, 4)
                   ? ReplyWord(Request, control->SetVolumeValue(InstanceWord(Request, 0), LONG(ValueWord(Request))))
                   : STATUS_INVALID_PARAMETER;
      break;
    case KSPROPERTY_TYPE_BASICSUPPORT: {
      // A small buffer is answered before the range is read, so asking for the size or the access
      // mask works even when the unit cannot give its range.
      if (!BasicSupportFront(Request, kAccessGetSetBasic, kGainPadBytes, &status)) break;
      const bool full = Request->ValueSize >= kGainPadBytes;
      WriteDescription(Request, kAccessGetSetBasic, kGainPadBytes, VT_I4, full ? 1 : 0);
      if (!full) {
        Request->ValueSize = kDescriptionBytes;
        break;
      }
      LONG maximum = 0, minimum = 0, resolution = 0;
      status = control->GetVolumeRange(&maximum, &minimum, &resolution);
      // The description is already in the buffer at this point; the failed status tells the client
      // not to use it.
      if (!NT_SUCCESS(status)) break;
      WriteMembersHeader(Request, KSPROPERTY_MEMBER_VALUES, 36, 1, 0);
      UCHAR* member = static_cast<UCHAR*>(Request->Value) + kDescriptionBytes + sizeof(KSPROPERTY_MEMBERSHEADER);
      // The member is four packed pieces: its own length of 36, the node name, the 12 bytes of
      // range data and that data, so 4 + 16 + 4 + 12 = 36. In the whole reply they start at bytes
      // 56, 60, 76 and 80. The range order is maximum, minimum, resolution, which differs from the
      // stepping records of the other level controls.
      const ULONG words[2] = {36, 12};
      const LONG range[3] = {maximum, minimum, resolution};
      std::memcpy(member, &words[0], 4);
      std::memcpy(member + 4, &NODENAME_InputGainPad, sizeof(GUID));
      std::memcpy(member + 20, &words[1], 4);
      std::memcpy(member + 24, range, sizeof(range));
      Request->ValueSize = kGainPadBytes;
      break;
    }
    default:
      status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  return status;
}

// Kinds 18, 22, 23, 24: a switch on channel 0.
NTSTATUS DevSpecificSwitchHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit) {
  PAGED_CODE();
  PONOFFCONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, IID_IOnOffControl, &control);
  if (!NT_SUCCESS(status)) return status;
  switch (Request->Verb) {
    case KSPROPERTY_TYPE_GET:
      // No instance is needed, as the channel is fixed; only the value buffer is tested.
      if (!HasValue(Request, 4)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      WriteWord(Request, 0, 0);
      status = ReplyWord(Request, control->GetChannelValue(0, static_cast<PUCHAR>(Request->Value)));
      break;
    case KSPROPERTY_TYPE_SET:
      status = HasValue(Request, 4) ? ReplyWord(Request, control->SetChannelValue(0, ValueWord(Request) ? 1 : 0))
                                    : STATUS_INVALID_PARAMETER;
      break;
    case KSPROPERTY_TYPE_BASICSUPPORT:
      if (!BasicSupportFront(Request, kAccessGetSetBasic, kDescriptionBytes, &status)) break;
      // The reply ends with the description: it announces zero members lists, and its full size is
      // 40 bytes.
      WriteDescription(Request, kAccessGetSetBasic, kDescriptionBytes, VT_BOOL, 0);
      Request->ValueSize = kDescriptionBytes;
      break;
    default:
      status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  return status;
}

// Kinds 15 and 19: a 32-bit value through IDevSpecificControl.
NTSTATUS DevSpecificValueHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit, REFIID Iid, const GUID& OwnSet) {
  PAGED_CODE();
  // The two tests give different failures. A foreign set gets STATUS_UNSUCCESSFUL, while the
  // unit's own set passes here and stops at the next line with STATUS_INVALID_PARAMETER. Only the
  // device-specific audio property gets as far as the control.
  if (!IsSet(Request, KSPROPSETID_Audio) && !IsSet(Request, OwnSet)) return STATUS_UNSUCCESSFUL;
  if (!IsAudio(Request, KSPROPERTY_AUDIO_DEV_SPECIFIC)) return STATUS_INVALID_PARAMETER;
  if (Request->Verb == KSPROPERTY_TYPE_BASICSUPPORT) return STATUS_NOT_SUPPORTED;
  if (!HasValue(Request, 4)) return STATUS_INVALID_PARAMETER;
  PDEVSPECIFICCONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, Iid, &control);
  if (!NT_SUCCESS(status)) return status;
  if (Request->Verb == KSPROPERTY_TYPE_SET) {
    status = ReplyWord(Request, control->SetValue(ValueWord(Request)));
  } else if (Request->Verb == KSPROPERTY_TYPE_GET) {
    status = ReplyWord(Request, control->GetValue(static_cast<PULONG>(Request->Value)));
  } else {
    status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  return status;
}

// Kind 26: the effect switch.
NTSTATUS EffectSwitchHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit) {
  PAGED_CODE();
  // A node of this kind answers its own set only. The device-specific audio property, which
  // reaches the same dispatcher, is turned away here.
  if (!IsSet(Request, KSPROPSETID_EffectSwitch) || IdOf(Request) != 1) return STATUS_UNSUCCESSFUL;
  if (Request->Verb == KSPROPERTY_TYPE_BASICSUPPORT) return STATUS_NOT_SUPPORTED;
  if (!HasValue(Request, 4)) return STATUS_INVALID_PARAMETER;
  PEFFECTSWITCHCONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, IID_IEffectSwitchControl, &control);
  if (!NT_SUCCESS(status)) return status;
  if (Request->Verb == KSPROPERTY_TYPE_SET) {
    status = ReplyWord(Request, control->SetValue(ValueWord(Request)));
  } else if (Request->Verb == KSPROPERTY_TYPE_GET) {
    status = ReplyWord(Request, control->GetValue(static_cast<PULONG>(Request->Value)));
  } else {
    status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  return status;
}

// A node kind without a handler of its own: a SET is accepted and changes nothing.
NTSTATUS DefaultDevSpecificHandler(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  switch (Request->Verb) {
    case KSPROPERTY_TYPE_SET:
      if (!HasValue(Request, 4)) return STATUS_INVALID_PARAMETER;
      // Success is reported with four bytes consumed although the value is dropped, so a client
      // cannot tell from the status that nothing was set.
      Request->ValueSize = sizeof(ULONG);
      return STATUS_SUCCESS;
    case KSPROPERTY_TYPE_GET:
      return STATUS_UNSUCCESSFUL;
    case KSPROPERTY_TYPE_BASICSUPPORT:
      // The mask offers SET without GET, matching the GET case above, and the bounds admit every
      // 32-bit value.
      return BoundsBasicSupport(Request, kAccessSetBasic, 0, 0xFFFFFFFF);
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// The range check of a {first, count, values} write or a {first, count} read
// against N values, in 64 bits so that no sum wraps.
bool RangeFits(ULONG First, ULONG Count, ULONG N) { return First <= N && Count <= N - First; }

// The {first, count, count x int32} instance of a value write, checked against N.
bool WriteInstanceFits(const PCPROPERTY_REQUEST* Request, ULONG N, ULONG* First, ULONG* Count) {
  // Twelve bytes are the two header words plus at least one value, so a write of zero values never
  // gets through.
  if (!HasInstance(Request, 12)) return false;
  *First = InstanceWord(Request, 0);
  *Count = InstanceWord(Request, 1);
  // The stated count must equal the values really present: a 20-byte instance holds (20 - 8) / 4 =
  // 3, and any other count is refused. This is what keeps the later copy inside the instance. The
  // division drops one to three trailing bytes.
  if ((ULONGLONG(Request->InstanceSize) - 8) / 4 != *Count) return false;
  // RangeFits subtracts instead of adding, so nothing can wrap: with 8 values and first 5 at most
  // 3 fit, and first 1 with count 0xFFFFFFFF is refused.
  return RangeFits(*First, *Count, N);
}

// Copies the instance's values into an aligned buffer (the instance may sit at any
// offset of the caller's request).
template <typename Apply>
NTSTATUS WithInstanceValues(const PCPROPERTY_REQUEST* Request, ULONG Count, Apply apply) {
  if (Count == 0) return apply(static_cast<const LONG*>(nullptr));
  // The block lives only for the duration of the callback, so a control must not keep the pointer.
  // Count has to be validated by WriteInstanceFits beforehand.
  auto* values = static_cast<PLONG>(ExAllocatePoolWithTag(PagedPool, SIZE_T(Count) * sizeof(LONG), TAG_TEMP));
  if (!values) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(values, static_cast<const UCHAR*>(Request->Instance) + 8, SIZE_T(Count) * sizeof(LONG));
  NTSTATUS status = apply(static_cast<const LONG*>(values));
  ExFreePoolWithTag(values, TAG_TEMP);
  return status;
}

// A {first, count} read answered as a KS multiple item followed by count values.
template <typename Read>
NTSTATUS MultipleValuesRead(PPCPROPERTY_REQUEST Request, ULONG N, Read read) {
  if (!HasInstance(Request, 8)) return STATUS_INVALID_PARAMETER;
  const ULONG first = InstanceWord(Request, 0);
  const ULONG count = InstanceWord(Request, 1);
  // The 64-bit product matters: count 0x40000000 would come to 8 in 32 bits and pass as a tiny
  // request.
  const ULONGLONG needed = 4ull * count + 8;
  // Zero length is not a size query here, unlike in SizeQuery; it fails as an invalid parameter.
  // The client has to compute the size from the count it asks for.
  if (!HasValue(Request, needed) || !RangeFits(first, count, N)) return STATUS_INVALID_PARAMETER;
  // The control writes straight into the caller's buffer behind the 8-byte header. The header
  // follows only after success: three values give the words 20 and 3, then 12 bytes of data.
  auto* values = reinterpret_cast<PLONG>(static_cast<UCHAR*>(Request->Value) + 8);
  NTSTATUS status = read(first, count, values);
  if (!NT_SUCCESS(status)) return status;
  WriteWord(Request, 0, ULONG(needed));
  WriteWord(Request, 4, count);
  Request->ValueSize = ULONG(needed);
  return STATUS_SUCCESS;
}

// A three-word information record of value Index.
template <typename Info>
NTSTATUS InfoRead(PPCPROPERTY_REQUEST Request, Info info) {
  // The index is not compared with a count here; the control receives it as it is and has to
  // refuse one out of range. All three words go directly into the reply buffer.
  if (!HasInstance(Request, 4) || !HasValue(Request, 12)) return STATUS_INVALID_PARAMETER;
  auto* words = static_cast<PULONG>(Request->Value);
  NTSTATUS status = info(InstanceWord(Request, 0), &words[0], &words[1], &words[2]);
  if (NT_SUCCESS(status)) Request->ValueSize = 12;
  return status;
}

// Serves effect units through two property sets. The device-specific audio property is the on/off
// switch; the effect set has id 1 for the effect's GUID, 2 for the parameter count, 3 for one
// parameter's information and 4 for parameter values, the only id that can also be written.
NTSTATUS EffectHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit) {
  PAGED_CODE();
  if (!IsSet(Request, KSPROPSETID_Audio) && !IsSet(Request, KSPROPSETID_EffectParam)) return STATUS_UNSUCCESSFUL;
  PEFFECTCONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, IID_IEffectControl, &control);
  if (!NT_SUCCESS(status)) return status;
  ULONG params = 0;
  // The count is read ahead of all branches because both directions of id 4 check their range
  // against it. A unit that cannot report it therefore fails every request, the switch included.
  status = control->GetParamCount(&params);
  if (!NT_SUCCESS(status)) {
    control->Release();
    return status;
  }
  const ULONG verb = Request->Verb;
  if (IsSet(Request, KSPROPSETID_Audio)) {
    if (IdOf(Request) != KSPROPERTY_AUDIO_DEV_SPECIFIC) {
      status = STATUS_INVALID_PARAMETER;
    } else if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
      status = STATUS_NOT_SUPPORTED;
    } else if (!HasValue(Request, 4)) {
      status = STATUS_INVALID_PARAMETER;
    } else if (verb == KSPROPERTY_TYPE_SET) {
      status = ReplyWord(Request, control->SetEffectEnable(*static_cast<PUCHAR>(Request->Value)));
    } else if (verb == KSPROPERTY_TYPE_GET) {
      // The control sets one byte of the four returned, so the word is cleared beforehand.
      WriteWord(Request, 0, 0);
      status = ReplyWord(Request, control->GetEffectEnable(static_cast<PUCHAR>(Request->Value)));
    } else {
      status = STATUS_INVALID_PARAMETER;
    }
    control->Release();
    return status;
  }
  const ULONG id = IdOf(Request);
  // This write must be tested ahead of the next branch, which refuses everything that is not a
  // GET.
  if (id == 4 && verb == KSPROPERTY_TYPE_SET) {
    ULONG first = 0, count = 0;
    status = WriteInstanceFits(Request, params, &first, &count)
                 ? WithInstanceValues(Request, count,
                                      [&](const LONG* values) { return control->SetParamValue(first, count, values); })
                 : STATUS_INVALID_PARAMETER;
  } else if (verb != KSPROPERTY_TYPE_GET) {
    status = STATUS_INVALID_PARAMETER;
  } else if (id == 1) {
    status =
        HasValue(Request, 16) ? control->GetEffectId(static_cast<GUID*>(Request->Value)) : STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status)) Request->ValueSize = sizeof(GUID);
  } else if (id == 2) {
    status = HasValue(Request, 4) ? ReplyWord(Request, control->GetParamCount(static_cast<PULONG>(Request->Value)))
                                  : STATUS_INVALID_PARAMETER;
  } else if (id == 3) {
    status = InfoRead(Request,
                      [control](ULONG i, PULONG a, PULONG b, PULONG c) { return control->GetParamInfo(i, a, b, c); });
  } else if (id == 4) {
    status = MultipleValuesRead(Request, params, [control](ULONG first, ULONG count, PLONG values) {
      return control->GetParamValue(first, count, values);
    });
  } else {
    status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  return status;
}

// Picks the handler by the kind of the node's unit, not by property set or id, so each handler has
// to check those itself. That is why several sets in the tables can share one dispatcher. The unit
// is borrowed from the miniport and not released.
NTSTATUS DevSpecificHandler(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  PAUDIOUNIT unit = NodeUnitOf(Request);
  if (!unit) return STATUS_INVALID_PARAMETER;
  switch (unit->GetUnitType()) {
    case UnitKindInputGainPad:
      return GainPadHandler(Request, unit);
    case UnitKindTerminalType:
      return CTopoMiniport::SetOutputPinTypeHandler(Request, unit);
    case UnitKindOutputSelector:
      return CTopoMiniport::OutputSelectorHandler(Request, unit);
    case UnitKindDeviceSwitch:
    case UnitKindExtSwitchA:
    case UnitKindExtSwitchB:
    case UnitKindExtSwitchC:
      return DevSpecificSwitchHandler(Request, unit);
    case UnitKindDevSpecificControl:
      return DevSpecificValueHandler(Request, unit, IID_IDevSpecificControl, NODENAME_DevSpecificControl);
    case UnitKindDevSpecificSwitch:
      return DevSpecificValueHandler(Request, unit, IID_IDevSpecificSwitch, NODENAME_DeviceSwitch);
    case UnitKindValueArray:
      return CTopoMiniport::LongValueArrayHandler(Request, unit);
    case UnitKindEffect:
      return EffectHandler(Request, unit);
    case UnitKindReservedEffect:
      return EffectSwitchHandler(Request, unit);
    // Other kinds do not fail outright: they get the placeholder behaviour of
    // DefaultDevSpecificHandler.
    default:
      return DefaultDevSpecificHandler(Request);
  }
}

// Maps a unit kind to the GUID a client uses to recognise the node. The pointers refer to
// constants, so they need no release. Kinds without a class give null, which
// PropertyHandlerNodeClass turns into an error. A kind added to DevSpecificHandler usually needs
// an entry here too.
const GUID* NodeClassOf(ULONG Kind) {
  switch (Kind) {
    case UnitKindInputGainPad:
      return &NODENAME_InputGainPad;
    case UnitKindTerminalType:
      return &NODENAME_TerminalType;
    case UnitKindDevSpecificControl:
      return &NODENAME_DevSpecificControl;
    case UnitKindOutputSelector:
      return &NODENAME_OutputSelector;
    // Two kinds share this class, so the GUID alone does not tell a client which of them it has
    // found.
    case UnitKindDeviceSwitch:
    case UnitKindDevSpecificSwitch:
      return &NODENAME_DeviceSwitch;
    // This kind and the two effect kinds use their property set GUID as class, so the answer also
    // names the set to address the node with.
    case UnitKindValueArray:
      return &KSPROPSETID_ValueArray;
    case UnitKindExtSwitchA:
      return &NODENAME_ExtSwitchA;
    case UnitKindExtSwitchB:
      return &NODENAME_ExtSwitchB;
    case UnitKindExtSwitchC:
      return &NODENAME_ExtSwitchC;
    case UnitKindEffect:
      return &KSPROPSETID_EffectParam;
    case UnitKindReservedEffect:
      return &KSPROPSETID_EffectSwitch;
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Filter handlers on a pin

enum class PinQuery { Jack, JackGeneral, Jack2, TerminalInfo };

// Reads of a pin's jacks before a count that keeps changing is given up.
constexpr ULONG kJackReadTries = 4;

// Common body of the pin queries: the checks and basic support are the same for all, and Query
// selects only what a GET returns. The first instance word is the pin index. Basic support is
// answered before the unit is looked up, so it works even for a pin whose unit has no terminal
// interface.
NTSTATUS PinPropertyHandler(PPCPROPERTY_REQUEST Request, PinQuery Query) {
  PAGED_CODE();
  CTopoMiniport* topo = TopoOf(Request->MajorTarget);
  if (!topo || !HasInstance(Request, 4)) return STATUS_INVALID_DEVICE_REQUEST;
  const ULONG pin = InstanceWord(Request, 0);
  if (pin >= topo->PinCount()) return STATUS_INVALID_DEVICE_REQUEST;
  if (Request->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
    NTSTATUS status = STATUS_SUCCESS;
    const ULONG access = kAccessGetBasic;
    // Handled here and not by BasicSupportFront because these properties report size 0, not 40,
    // when the buffer is too small for the mask.
    if (!Request->Value || Request->ValueSize < sizeof(ULONG)) {
      Request->ValueSize = 0;
      return STATUS_BUFFER_TOO_SMALL;
    }
    if (!BasicSupportFront(Request, access, kDescriptionBytes, &status)) return status;
    // Written by hand instead of through WriteDescription: the value type stays zeroed, as the
    // reply is a structure or list and not a single typed value.
    KSPROPERTY_DESCRIPTION d = {};
    d.AccessFlags = access;
    d.DescriptionSize = kDescriptionBytes;
    std::memcpy(Request->Value, &d, sizeof(d));
    Request->ValueSize = kDescriptionBytes;
    return STATUS_SUCCESS;
  }
  if (Request->Verb != KSPROPERTY_TYPE_GET) return STATUS_INVALID_DEVICE_REQUEST;
  PAUDIOUNIT unit = topo->PinUnit(pin);
  if (!unit) return STATUS_INVALID_DEVICE_REQUEST;
  PTERMINALCONTROL terminal = nullptr;
  NTSTATUS status = FaceOf(unit, IID_ITerminalControl, &terminal);
  if (!NT_SUCCESS(status)) {
    // Size zero makes clear that no data came back when the pin's unit is not a terminal.
    Request->ValueSize = 0;
    return status;
  }
  if (Query == PinQuery::TerminalInfo) {
    if (SizeQuery(Request, sizeof(HAL_CAPS), &status))
      status = ReplyWord(Request, terminal->GetTerminalInfo(static_cast<PHAL_CAPS>(Request->Value)));
    // ReplyWord has set the size for a single word; the record's real size replaces it. After a
    // failed size query this is skipped, and the needed size stays in place.
    if (NT_SUCCESS(status)) Request->ValueSize = sizeof(HAL_CAPS);
    terminal->Release();
    return status;
  }
  // The count and the records come from two calls, and the status thread's refresh
  // may change the jacks between them. The records are read into a zeroed block and
  // answered only when the count read again after them is the one the block was
  // sized for and the terminal did not refuse the size: no record is ever one the
  // terminal did not write. A count that keeps changing gets STATUS_DEVICE_BUSY.
  const ULONGLONG each = Query == PinQuery::Jack2 ? sizeof(KSJACK_DESCRIPTION2) : sizeof(KSJACK_DESCRIPTION);
  ULONG jacks = 0;
  ULONGLONG needed = 0;
  PJACK_RECORD records = nullptr;
  for (ULONG attempt = 1;; ++attempt) {
    status = terminal->GetJackCount(&jacks, 0);
    // A pin without jacks is reported as an unsupported request, never as an empty list.
    if (NT_SUCCESS(status) && jacks == 0) status = STATUS_INVALID_DEVICE_REQUEST;
    // For two jacks that is 2 * 28 + 8 = 64 bytes of descriptions, or 2 * 8 + 8 = 24 for the
    // second form.
    needed = each * jacks + sizeof(KSMULTIPLE_ITEM);
    // Repeated on every pass because a new count changes the size. ValueSize is still the caller's
    // own here: SizeQuery alters it only when it returns false, and that leaves the loop.
    if (!NT_SUCCESS(status) || !SizeQuery(Request, needed, &status)) break;
    const ULONGLONG recordBytes = ULONGLONG(jacks) * sizeof(JACK_RECORD);
    // The multiplication is 64-bit because the terminal takes the length as a ULONG; a larger one
    // is treated like a failed allocation.
    records = recordBytes <= MAXULONG
                  ? static_cast<PJACK_RECORD>(ExAllocatePoolWithTag(PagedPool, SIZE_T(recordBytes), TAG_TEMP))
                  : nullptr;
    if (!records) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    RtlZeroMemory(records, SIZE_T(recordBytes));
    status = terminal->GetJackDescription(ULONG(recordBytes), records, 0);
    ULONG after = 0;
    // A read that failed for another reason also leaves the loop here if the count held. Its
    // status is then returned and the block is freed at the end. A failed second count is treated
    // like a changed one.
    if (status != STATUS_INVALID_BUFFER_SIZE && NT_SUCCESS(terminal->GetJackCount(&after, 0)) && after == jacks) {
      break;
    }
    ExFreePoolWithTag(records, TAG_TEMP);
    // Cleared so that giving up on the last attempt does not free the block a second time after
    // the loop.
    records = nullptr;
    if (attempt == kJackReadTries) {
      TOPO_TRACE("PinPropertyHandler: the jack count of pin %u kept changing", pin);
      status = STATUS_DEVICE_BUSY;
      break;
    }
  }
  if (NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) {
    auto* out = static_cast<UCHAR*>(Request->Value);
    KSMULTIPLE_ITEM header = {ULONG(needed), jacks};
    std::memcpy(out, &header, sizeof(header));
    for (ULONG i = 0; i < jacks; ++i) {
      const JACK_RECORD& r = records[i];
      if (Query == PinQuery::Jack2) {
        KSJACK_DESCRIPTION2 d = {};
        d.DeviceStateInfo = 0;
        // The capability is reported unless the record's flag rules it out, so a zeroed flag word
        // counts as able to detect presence.
        d.JackCapabilities = (r.DetectionFlags & JACK_NO_PRESENCE_DETECTION) ? 0 : JACKDESC2_PRESENCE_DETECT_CAPABILITY;
        std::memcpy(out + sizeof(header) + SIZE_T(i) * sizeof(d), &d, sizeof(d));
      } else {
        KSJACK_DESCRIPTION d = {};
        // The record is translated field by field into the KS layout. Entries follow the 8-byte
        // header without gaps, so jack 1 starts at byte 8 + 28 = 36.
        d.ChannelMapping = r.ChannelMapping;
        d.Color = r.Color;
        d.ConnectionType = EPcxConnectionType(r.ConnectionType);
        d.GeoLocation = EPcxGeoLocation(r.GeoLocation);
        d.GenLocation = EPcxGenLocation(r.GenLocation);
        d.PortConnection = EPxcPortConnection(r.PortConnection);
        d.IsConnected = BOOL(r.IsConnected);
        std::memcpy(out + sizeof(header) + SIZE_T(i) * sizeof(d), &d, sizeof(d));
        // The trace line is the one thing that sets this query apart from PinQuery::Jack; the
        // bytes returned are the same.
        if (Query == PinQuery::JackGeneral)
          TOPO_TRACE("CTopoMiniport::JackDescriptionGeneralHandler jack %u of %u connection type %u", i, jacks,
                     r.ConnectionType);
      }
    }
    Request->ValueSize = ULONG(needed);
  }
  // Still set after any read that ended the loop with a stable count, whether it succeeded or not.
  if (records) ExFreePoolWithTag(records, TAG_TEMP);
  terminal->Release();
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// The miniport's own handlers

NTSTATUS CTopoMiniport::JackDescriptionGeneralHandler(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  return PinPropertyHandler(Request, PinQuery::JackGeneral);
}

// Sets and reports the output type of a terminal-type unit. The write goes through the
// device-specific audio property; the reads go through the unit's own set, id 1 for the list of
// possible types and id 2 for the current one. Other combinations of set, id and verb are invalid.
NTSTATUS CTopoMiniport::SetOutputPinTypeHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit) {
  PAGED_CODE();
  TOPO_TRACE("CTopoMiniport::SetOutputPinTypeHandler node %u verb %x", Request->Node, Request->Verb);
  PTERMINALTYPECONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, IID_ITerminalTypeControl, &control);
  if (!NT_SUCCESS(status)) return status;
  const ULONG verb = Request->Verb;
  if (IsSet(Request, KSPROPSETID_Audio) && IdOf(Request) == KSPROPERTY_AUDIO_DEV_SPECIFIC) {
    if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
      status = STATUS_NOT_SUPPORTED;
    } else if (verb != KSPROPERTY_TYPE_SET || !HasValue(Request, 4)) {
      status = STATUS_INVALID_PARAMETER;
    } else {
      TOPO_TRACE("CTopoMiniport::SetOutputPinTypeHandler type %u", ValueWord(Request));
      status = ReplyWord(Request, control->SetTerminalTypeValue(ValueWord(Request)));
    }
  } else if (IsSet(Request, KSPROPSETID_OutputPinType) && verb == KSPROPERTY_TYPE_GET && IdOf(Request) == 1) {
    ULONG count = 0;
    status = control->GetTerminalTypeCount(&count);
    // A size word and a count word precede the list, so three types take 4 * 3 + 8 = 20 bytes.
    // After a failed count query the result is not used.
    const ULONGLONG needed = 4ull * count + 8;
    if (NT_SUCCESS(status)) TOPO_TRACE("CTopoMiniport::SetOutputPinTypeHandler count %u", count);
    if (NT_SUCCESS(status) && SizeQuery(Request, needed, &status)) {
      // The unit writes its whole list: never fewer slots than a unit can have.
      const SIZE_T slots = count > MAX_TERMINAL_TYPES ? count : MAX_TERMINAL_TYPES;
      // The call below takes no length, so the list goes to a private block first. The caller's
      // buffer is only known to hold count entries and could be overrun.
      auto* types = static_cast<PULONG>(ExAllocatePoolWithTag(PagedPool, slots * sizeof(ULONG), TAG_TOPO_MINIPORT));
      status = types ? control->GetTerminalTypeValueArray(types) : STATUS_INSUFFICIENT_RESOURCES;
      if (NT_SUCCESS(status)) {
        WriteWord(Request, 0, ULONG(needed));
        WriteWord(Request, 4, count);
        // Exactly count entries are copied, the number the size check was made for, however many
        // the unit wrote.
        std::memcpy(static_cast<UCHAR*>(Request->Value) + 8, types, SIZE_T(count) * sizeof(ULONG));
        Request->ValueSize = ULONG(needed);
      }
      if (types) ExFreePoolWithTag(types, TAG_TOPO_MINIPORT);
    }
  } else if (IsSet(Request, KSPROPSETID_OutputPinType) && verb == KSPROPERTY_TYPE_GET && IdOf(Request) == 2) {
    if (SizeQuery(Request, sizeof(ULONG), &status)) {
      status = ReplyWord(Request, control->GetTerminalTypeCurrentValue(static_cast<PULONG>(Request->Value)));
      if (NT_SUCCESS(status)) TOPO_TRACE("CTopoMiniport::SetOutputPinTypeHandler current %u", ValueWord(Request));
    }
  } else {
    status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  TOPO_TRACE("CTopoMiniport::SetOutputPinTypeHandler status %x", status);
  return status;
}

// Reads, sets and describes an output selector as one 32-bit value. The set and id are not
// examined here, so the automation table alone limits which properties arrive.
NTSTATUS CTopoMiniport::OutputSelectorHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit) {
  PAGED_CODE();
  TOPO_TRACE("CTopoMiniport::OutputSelectorHandler node %u verb %x", Request->Node, Request->Verb);
  POUTPUTSELECTORCONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, IID_IOutputSelectorControl, &control);
  if (!NT_SUCCESS(status)) return status;
  switch (Request->Verb) {
    case KSPROPERTY_TYPE_GET:
      status = HasValue(Request, 4) ? ReplyWord(Request, control->GetValue(static_cast<PULONG>(Request->Value)))
                                    : STATUS_INVALID_PARAMETER;
      break;
    case KSPROPERTY_TYPE_SET:
      status =
          HasValue(Request, 4) ? ReplyWord(Request, control->SetValue(ValueWord(Request))) : STATUS_INVALID_PARAMETER;
      break;
    case KSPROPERTY_TYPE_BASICSUPPORT: {
      ULONG maximum = 0, minimum = 0;
      // The range is fetched only if the buffer has room for all 64 bytes. Smaller requests do not
      // depend on the control, and the zeros set above never reach the client, because
      // BoundsBasicSupport writes bounds only in the full case.
      if (HasValue(Request, kBoundsBytes)) status = control->GetRange(&maximum, &minimum);
      // Mind the order: GetRange returns the maximum first, while BoundsBasicSupport takes the
      // minimum first.
      if (NT_SUCCESS(status)) status = BoundsBasicSupport(Request, kAccessGetSetBasic, minimum, maximum);
      break;
    }
    default:
      status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  TOPO_TRACE("CTopoMiniport::OutputSelectorHandler status %x", status);
  return status;
}

// Gives access to a unit's array of 32-bit values through its own set: id 1 is the array's GUID, 2
// the count, 3 the write, 4 the read and 5 the information on one value. The numbers differ from
// the effect set, where 3 is the information and 4 both reads and writes.
NTSTATUS CTopoMiniport::LongValueArrayHandler(PPCPROPERTY_REQUEST Request, PAUDIOUNIT Unit) {
  PAGED_CODE();
  TOPO_TRACE("CTopoMiniport::LongValueArrayHandler node %u id %u verb %x", Request->Node, IdOf(Request), Request->Verb);
  if (!IsSet(Request, KSPROPSETID_Audio) && !IsSet(Request, KSPROPSETID_ValueArray)) return STATUS_INVALID_PARAMETER;
  PVALUEARRAYCONTROL control = nullptr;
  NTSTATUS status = FaceOf(Unit, IID_IValueArrayControl, &control);
  if (!NT_SUCCESS(status)) return status;
  ULONG n = 0;
  // This count is the limit for ids 3 and 4, so it is read before the request is sorted out.
  status = control->GetValueCount(&n);
  const ULONG verb = Request->Verb;
  const ULONG id = IdOf(Request);
  if (!NT_SUCCESS(status)) {
    // the count query's failure is the answer
  } else if (IsSet(Request, KSPROPSETID_Audio)) {
    if (id != KSPROPERTY_AUDIO_DEV_SPECIFIC) {
      status = STATUS_INVALID_PARAMETER;
    } else if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
      status = STATUS_NOT_SUPPORTED;
    } else if (verb == KSPROPERTY_TYPE_SET && HasValue(Request, 4)) {
      Request->ValueSize = sizeof(ULONG);  // accepted; the array is written through its own set
    } else {
      status = STATUS_INVALID_PARAMETER;
    }
  } else if (id == 3 && verb == KSPROPERTY_TYPE_SET) {
    ULONG first = 0, count = 0;
    status = WriteInstanceFits(Request, n, &first, &count)
                 ? WithInstanceValues(Request, count,
                                      [&](const LONG* values) { return control->SetValues(first, count, values); })
                 : STATUS_INVALID_PARAMETER;
  } else if (verb != KSPROPERTY_TYPE_GET) {
    status = STATUS_INVALID_PARAMETER;
  } else if (id == 1) {
    status = HasValue(Request, 16) ? control->GetArrayId(static_cast<GUID*>(Request->Value)) : STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status)) Request->ValueSize = sizeof(GUID);
  } else if (id == 2) {
    status = HasValue(Request, 4) ? ReplyWord(Request, control->GetValueCount(static_cast<PULONG>(Request->Value)))
                                  : STATUS_INVALID_PARAMETER;
  } else if (id == 4) {
    status = MultipleValuesRead(Request, n, [control](ULONG first, ULONG count, PLONG values) {
      return control->GetValues(first, count, values);
    });
  } else if (id == 5) {
    status = InfoRead(Request,
                      [control](ULONG i, PULONG a, PULONG b, PULONG c) { return control->GetValueInfo(i, a, b, c); });
  } else {
    status = STATUS_INVALID_PARAMETER;
  }
  control->Release();
  TOPO_TRACE("CTopoMiniport::LongValueArrayHandler status %x", status);
  return status;
}

// ---------------------------------------------------------------------------
// Dispatchers

NTSTATUS PropertyHandlerOnOff(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  // These null tests must come first in every dispatcher, since IsSet and IdOf follow PropertyItem
  // without checking it.
  if (!Request || !Request->PropertyItem) return STATUS_INVALID_PARAMETER;
  if (!IsAudio(Request, KSPROPERTY_AUDIO_MUTE) && !IsAudio(Request, KSPROPERTY_AUDIO_AGC) &&
      !IsAudio(Request, KSPROPERTY_AUDIO_LOUDNESS))
    return STATUS_INVALID_PARAMETER;
  // The unit's kind is not compared with the property: a mute request is served by any unit that
  // offers the on/off interface, so each node's table has to list the right property.
  PAUDIOUNIT unit = NodeUnitOf(Request);
  return unit ? OnOffHandler(Request, unit) : STATUS_INVALID_PARAMETER;
}

// Entry for volume, tone and the private level write. It admits only the listed ids; whether the
// id suits this particular node is decided later by LevelFitsKind.
NTSTATUS PropertyHandlerLevel(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  if (!Request || !Request->PropertyItem) return STATUS_INVALID_PARAMETER;
  const bool level = IsAudio(Request, KSPROPERTY_AUDIO_VOLUMELEVEL) || IsAudio(Request, KSPROPERTY_AUDIO_BASS) ||
                     IsAudio(Request, KSPROPERTY_AUDIO_MID) || IsAudio(Request, KSPROPERTY_AUDIO_TREBLE) ||
                     (IsSet(Request, KSPROPSETID_PrivateTopology) && IdOf(Request) == TOPO_PROP_LEVEL_WITH_EVENT);
  if (!level) return STATUS_INVALID_PARAMETER;
  PAUDIOUNIT unit = NodeUnitOf(Request);
  return unit ? VolumeLevelHandler(Request, unit) : STATUS_INVALID_PARAMETER;
}

// Entry for selector nodes, limited to the mux source property. A node outside the list is refused
// before any control is touched.
NTSTATUS PropertyHandlerMux(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  if (!Request || !Request->PropertyItem || !IsAudio(Request, KSPROPERTY_AUDIO_MUX_SOURCE))
    return STATUS_INVALID_PARAMETER;
  PAUDIOUNIT unit = NodeUnitOf(Request);
  return unit ? MuxSourceHandler(Request, unit) : STATUS_INVALID_PARAMETER;
}

// Entry for device-specific nodes and their private sets. It deliberately passes on any set and
// id, because only the handler for the unit's kind knows which ones are valid.
NTSTATUS PropertyHandlerDevSpecific(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  if (!Request || !Request->PropertyItem) return STATUS_INVALID_PARAMETER;
  return DevSpecificHandler(Request);
}

// Tells a client what a node is by returning a 16-byte class GUID. It only reads the unit's kind
// and needs no control interface. A buffer below 16 bytes is an invalid parameter, not a size
// query.
NTSTATUS PropertyHandlerNodeClass(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  if (!Request || !Request->PropertyItem || !IsSet(Request, KSPROPSETID_NodeClass) || IdOf(Request) != 1)
    return STATUS_INVALID_PARAMETER;
  PAUDIOUNIT unit = NodeUnitOf(Request);
  if (!unit || Request->Verb != KSPROPERTY_TYPE_GET || !HasValue(Request, sizeof(GUID)))
    return STATUS_INVALID_PARAMETER;
  const GUID* nodeClass = NodeClassOf(unit->GetUnitType());
  if (!nodeClass) return STATUS_INVALID_PARAMETER;
  std::memcpy(Request->Value, nodeClass, sizeof(GUID));
  Request->ValueSize = sizeof(GUID);
  return STATUS_SUCCESS;
}

// Returns the private interface version, so a client can check it before using the other private
// properties. It touches neither miniport nor unit. A wrong set or id gives
// STATUS_INVALID_DEVICE_REQUEST, whereas a wrong verb or short buffer gives
// STATUS_INVALID_PARAMETER.
NTSTATUS PropertyHandlerFilterPrivate(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  if (!Request || !Request->PropertyItem || !IsSet(Request, KSPROPSETID_PrivateTopology) ||
      IdOf(Request) != TOPO_PROP_VERSION)
    return STATUS_INVALID_DEVICE_REQUEST;
  if (Request->Verb != KSPROPERTY_TYPE_GET || !HasValue(Request, 4)) return STATUS_INVALID_PARAMETER;
  WriteWord(Request, 0, TOPO_INTERFACE_VERSION);
  Request->ValueSize = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// Offers the jack descriptions under the private set as well, in the same format as the standard
// jack property.
NTSTATUS PropertyHandlerFilterJackGeneral(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  if (!Request || !Request->PropertyItem || !IsSet(Request, KSPROPSETID_PrivateTopology) ||
      IdOf(Request) != TOPO_PROP_JACK_DESCRIPTION)
    return STATUS_INVALID_DEVICE_REQUEST;
  return CTopoMiniport::JackDescriptionGeneralHandler(Request);
}

// Both standard jack properties arrive here and are told apart by id; they differ in the record
// that PinPropertyHandler writes per jack.
NTSTATUS PropertyHandlerFilterJack(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  if (!Request || !Request->PropertyItem || !IsSet(Request, KSPROPSETID_Jack)) return STATUS_INVALID_DEVICE_REQUEST;
  if (IdOf(Request) == KSPROPERTY_JACK_DESCRIPTION) return PinPropertyHandler(Request, PinQuery::Jack);
  if (IdOf(Request) == KSPROPERTY_JACK_DESCRIPTION2) return PinPropertyHandler(Request, PinQuery::Jack2);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Returns the terminal's HAL_CAPS record for the pin named in the instance. A zero-length GET
// yields the size of that record.
NTSTATUS PropertyHandlerFilterTerminalInfo(PPCPROPERTY_REQUEST Request) {
  PAGED_CODE();
  if (!Request || !Request->PropertyItem || !IsSet(Request, KSPROPSETID_TerminalInfo) || IdOf(Request) != 1)
    return STATUS_INVALID_DEVICE_REQUEST;
  return PinPropertyHandler(Request, PinQuery::TerminalInfo);
}

// Non-paged: port-class may call it at raised level.
NTSTATUS EventHandlerControlChange(PPCEVENT_REQUEST Request) {
  if (!Request) return STATUS_INVALID_PARAMETER;
  CTopoMiniport* topo = TopoOf(Request->MajorTarget);
  if (!topo || Request->Node >= topo->NodeCount()) return STATUS_INVALID_PARAMETER;
  switch (Request->Verb) {
    case PCEVENT_VERB_ADD:
      // The entry goes to the port's list through the same IPortEvents that GenerateControlChange
      // uses, so later changes of the node can find it. Without that interface an enabled event
      // could never fire, and the request fails.
      if (!Request->EventEntry || !topo->PortEvents()) return STATUS_UNSUCCESSFUL;
      topo->PortEvents()->AddEventToEventList(Request->EventEntry);
      return STATUS_SUCCESS;
    // No state is kept here for each event, so there is nothing to undo or look up.
    case PCEVENT_VERB_REMOVE:
    case PCEVENT_VERB_SUPPORT:
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// ---------------------------------------------------------------------------
// Automation tables

namespace {

// Short forms for the verb column of the tables below. A row's flags say which verbs the property
// supports, so they should agree with what its handler answers.
constexpr ULONG G = PCPROPERTY_ITEM_FLAG_GET;
constexpr ULONG S = PCPROPERTY_ITEM_FLAG_SET;
constexpr ULONG B = PCPROPERTY_ITEM_FLAG_BASICSUPPORT;

// Shared by the node tables that carry events; the handler takes the node from the request, so a
// single row serves them all.
const PCEVENT_ITEM kControlChangeEvents[] = {
    {&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
     PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT, EventHandlerControlChange},
};

// Properties of the filter as a whole. Apart from the version, each one expects a pin index in its
// instance.
const PCPROPERTY_ITEM kFilterProperties[] = {
    {&KSPROPSETID_PrivateTopology, TOPO_PROP_VERSION, G, PropertyHandlerFilterPrivate},
    {&KSPROPSETID_PrivateTopology, TOPO_PROP_JACK_DESCRIPTION, G | B, PropertyHandlerFilterJackGeneral},
    {&KSPROPSETID_TerminalInfo, 1, G | B, PropertyHandlerFilterTerminalInfo},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, G | B, PropertyHandlerFilterJack},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, G | B, PropertyHandlerFilterJack},
};
// The private row offers SET alone: it is the level write that also raises the control-change
// event. Levels are read through the standard row.
const PCPROPERTY_ITEM kVolumeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, G | S | B, PropertyHandlerLevel},
    {&KSPROPSETID_PrivateTopology, TOPO_PROP_LEVEL_WITH_EVENT, S, PropertyHandlerLevel},
};
// All tone nodes share this table, so each one lists all three standard properties; LevelFitsKind
// lets through the one that fits the unit.
const PCPROPERTY_ITEM kToneProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, G | S | B, PropertyHandlerLevel},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID, G | S | B, PropertyHandlerLevel},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, G | S | B, PropertyHandlerLevel},
    {&KSPROPSETID_PrivateTopology, TOPO_PROP_LEVEL_WITH_EVENT, S, PropertyHandlerLevel},
};
const PCPROPERTY_ITEM kMuteProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, G | S | B, PropertyHandlerOnOff},
};
const PCPROPERTY_ITEM kAgcProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, G | S | B, PropertyHandlerOnOff},
};
const PCPROPERTY_ITEM kLoudnessProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS, G | S | B, PropertyHandlerOnOff},
};
// Basic support is left out because MuxSourceHandler has no answer for it.
const PCPROPERTY_ITEM kMuxProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, G | S, PropertyHandlerMux},
};
// This table has no class row, so nodes using it cannot be identified through
// PropertyHandlerNodeClass.
const PCPROPERTY_ITEM kDevSpecificValueProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, G | S | B, PropertyHandlerDevSpecific},
};
const PCPROPERTY_ITEM kDevSpecificProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, G | S | B, PropertyHandlerDevSpecific},
    {&KSPROPSETID_NodeClass, 1, G, PropertyHandlerNodeClass},
};
// The device-specific row takes writes and the private rows give reads. Its basic-support verb
// still reaches SetOutputPinTypeHandler, which answers STATUS_NOT_SUPPORTED.
const PCPROPERTY_ITEM kOutputPinTypeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, S | B, PropertyHandlerDevSpecific},
    {&KSPROPSETID_NodeClass, 1, G, PropertyHandlerNodeClass},
    {&KSPROPSETID_OutputPinType, 1, G, PropertyHandlerDevSpecific},
    {&KSPROPSETID_OutputPinType, 2, G, PropertyHandlerDevSpecific},
};
// Ids 1 to 5 match the branches of LongValueArrayHandler; id 3 is the only one that writes. Change
// a flag here and the handler's verb tests together.
const PCPROPERTY_ITEM kValueArrayProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, S | B, PropertyHandlerDevSpecific},
    {&KSPROPSETID_NodeClass, 1, G, PropertyHandlerNodeClass},
    {&KSPROPSETID_ValueArray, 1, G, PropertyHandlerDevSpecific},
    {&KSPROPSETID_ValueArray, 2, G, PropertyHandlerDevSpecific},
    {&KSPROPSETID_ValueArray, 3, S, PropertyHandlerDevSpecific},
    {&KSPROPSETID_ValueArray, 4, G, PropertyHandlerDevSpecific},
    {&KSPROPSETID_ValueArray, 5, G, PropertyHandlerDevSpecific},
};
// Rows for both effect kinds stand side by side, but a node serves one set only: the unit's kind
// selects EffectHandler or EffectSwitchHandler, and each refuses the other's set.
const PCPROPERTY_ITEM kEffectProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, G | S | B, PropertyHandlerDevSpecific},
    {&KSPROPSETID_NodeClass, 1, G, PropertyHandlerNodeClass},
    {&KSPROPSETID_EffectParam, 1, G, PropertyHandlerDevSpecific},
    {&KSPROPSETID_EffectParam, 2, G, PropertyHandlerDevSpecific},
    {&KSPROPSETID_EffectParam, 3, G, PropertyHandlerDevSpecific},
    {&KSPROPSETID_EffectParam, 4, G | S, PropertyHandlerDevSpecific},
    {&KSPROPSETID_EffectSwitch, 1, G | S, PropertyHandlerDevSpecific},
};

}  // namespace

// The macros store pointers to the arrays and take the entry counts from the array types, so the
// arguments must be real arrays that live as long as the driver. The variant without an event list
// is for the filter and for nodes on which clients cannot enable the control-change event.
DEFINE_PCAUTOMATION_TABLE_PROP(TopoFilterAutomation, kFilterProperties);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(TopoVolumeAutomation, kVolumeProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(TopoToneAutomation, kToneProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(TopoMuteAutomation, kMuteProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(TopoAgcAutomation, kAgcProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(TopoLoudnessAutomation, kLoudnessProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP(TopoMuxAutomation, kMuxProperties);
DEFINE_PCAUTOMATION_TABLE_PROP(TopoDevSpecificValueAutomation, kDevSpecificValueProperties);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(TopoDevSpecificAutomation, kDevSpecificProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(TopoOutputPinTypeAutomation, kOutputPinTypeProperties, kControlChangeEvents);
DEFINE_PCAUTOMATION_TABLE_PROP(TopoValueArrayAutomation, kValueArrayProperties);
DEFINE_PCAUTOMATION_TABLE_PROP_EVENT(TopoEffectAutomation, kEffectProperties, kControlChangeEvents);
