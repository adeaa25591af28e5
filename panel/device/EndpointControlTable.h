// The control groups of the volume and virtual-speaker panels per endpoint type,
// with their pseudo-properties, and the driver-access object's small name tables.
//
// The item lists are at the same time the live values of the application-side
// store: their Value strings change at run time and are what Profile.xml saves.
// Rows that share a list share its values.
#pragma once

#include <string>

// One pseudo-property; the fields are in the order of the Property element's
// attributes (kPropertyNodeAttributes).
struct PropertyItem {
  std::u16string Name;
  std::u16string Value;
  std::u16string UIName;
  std::u16string ValueType;
  std::u16string Args;
  std::u16string ArgsType;
};

struct EndpointControlInfo {
  int endpointType;
  std::u16string groupName;  // the Name of the group's ApoEffect element
  PropertyItem* items;       // the first item of the group's list
  int count;                 // items of the list that belong to the group
};

constexpr int kEndpointControlCount = 18;
extern const EndpointControlInfo kEndpointControlTable[kEndpointControlCount];

// The driver properties of the ten equaliser bands, in band order.
extern const std::u16string kEqSliderNames[10];

// The inputs whose listen-to setting is restored at start, in that order.
extern const std::u16string kInputEndpointNames[3];
