// The model texts of the maker's UAC 1.0 controllers that the device object's
// selection and the hardware abstractions' probes both read, and the model digit
// some of them carry behind the text: the Maple controller's model code ("Maple6 ..."
// is model code 6) and the Larch controller's model byte ("LarchA1 ..." is model
// byte 1). Texts are compared as prefixes of a string descriptor's code units,
// case-sensitively, without a terminator.
#pragma once

#include <ntddk.h>

typedef struct _HAL_MODEL_TEXT {
  const WCHAR* Text;
  ULONG Units;
} HAL_MODEL_TEXT;

inline constexpr HAL_MODEL_TEXT kHalMapleModel = {u"Maple", 5};
inline constexpr HAL_MODEL_TEXT kHalKVMapleModel = {u"KVMaple", 7};
inline constexpr HAL_MODEL_TEXT kHalCRVMapleModel = {u"CRVMaple", 8};
inline constexpr HAL_MODEL_TEXT kHalCorvaneModel = {u"Corvane", 7};
inline constexpr HAL_MODEL_TEXT kHalCedarBModel = {u"CedarB", 6};
inline constexpr HAL_MODEL_TEXT kHalCedarCModel = {u"CedarC", 6};
inline constexpr HAL_MODEL_TEXT kHalCedarModel = {u"Cedar", 5};
inline constexpr HAL_MODEL_TEXT kHalHazelModel = {u"Hazel", 5};
// "Larch" and the edition letter A to F, then the model digit.
inline constexpr HAL_MODEL_TEXT kHalLarchModel = {u"Larch", 5};
inline constexpr ULONG kHalLarchEditionUnit = 5;
inline constexpr HAL_MODEL_TEXT kHalOliveBModel = {u"OliveB", 6};
inline constexpr HAL_MODEL_TEXT kHalTandiOliveModel = {u"TandiOlive", 10};

// Whether the Units code units of Text begin with Model.
inline BOOLEAN HalModelBeginsWith(const WCHAR* Text, ULONG Units, const HAL_MODEL_TEXT& Model) {
  if (!Text || Units < Model.Units) return FALSE;
  for (ULONG i = 0; i < Model.Units; ++i) {
    if (Text[i] != Model.Text[i]) return FALSE;
  }
  return TRUE;
}

// The decimal digit at code unit At of Text (0 to 9), or -1 when the text is shorter
// or holds something else there.
inline LONG HalModelDigit(const WCHAR* Text, ULONG Units, ULONG At) {
  if (!Text || At >= Units || Text[At] < u'0' || Text[At] > u'9') return -1;
  return static_cast<LONG>(Text[At] - u'0');
}
