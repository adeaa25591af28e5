// The one list of device and application settings a profile holds, and the endpoint
// mask bits its rows are filtered by.
//
// 150 rows: 0 to 103 filled, 104 to 149 empty (empty strings, every integer 0). The
// order matters: a lookup by name answers the first row of that name (three names
// stand in several rows, in different groups), and the add-profile capture walks the
// rows in order. The table is constant data; nothing changes it after start-up, so
// it needs no lock.
#pragma once

#include <windows.h>

// Value encoding of a row.
constexpr INT32 kPropertyKindInt = 0;    // 32-bit integer, value type 0
constexpr INT32 kPropertyKindFloat = 2;  // 32-bit float, value type 2
constexpr INT32 kPropertyKindShort = 5;  // 16-bit integer (channel number, bit depth)

// Flag bits of a row.
constexpr INT32 kPropertyFlagSwitch = 1;  // an effect switch or top-level effect control
constexpr INT32 kPropertyFlagDevice = 2;  // a device property ("Name"), else application-side ("UIName")
constexpr INT32 kPropertyFlagStored = 4;  // stored in profile records and compared

struct ProfilePropertyInfo {
  const WCHAR* name;          // property name; "__" begins an application-side setting
  INT32 deviceMask;           // endpoint mask bits the row applies to
  const WCHAR* group;         // feature group word ("EQ" of "SpeakerEQ")
  const WCHAR* parentSwitch;  // the switch the row depends on, or empty
  INT32 reserved;             // 0 in every row
  INT32 kind;
  INT32 flags;
};

constexpr int kProfilePropertyCount = 150;
constexpr int kProfilePropertyFilled = 104;

extern const ProfilePropertyInfo kProfilePropertyTable[kProfilePropertyCount];

// The index of the first row whose name equals `name` exactly (UTF-16 units, case
// counts), -1 when none; an empty name finds the first empty row. A null name finds
// nothing.
int FindPropertyRow(const WCHAR* name);

// The mask bit of an endpoint type: every type without a bit of its own (HDMI 9,
// communication speaker 20 among them) shares the speaker's bit 1.
INT32 EndpointTypeToMask(int endpointType);
// The endpoint type a mask bit addresses; any other value (256 included) gives the
// speaker (1).
int MaskToEndpointType(INT32 maskBit);

// The order in which the bits of a mask are visited when one row is applied to
// every endpoint its mask names.
constexpr INT32 kProfileMaskVisitOrder[11] = {1, 2, 1024, 4, 8, 16, 32, 64, 128, 256, 512};
