/*
 * Makes the colour picker's element and control together and sends its "Source" path to the
 * picker, once CSknObject has declined the attribute.
 */
#include "SknColorSelect.h"

#include <new>

#include "SkinColorSelect.h"
#include "SkinControlsException.h"
#include "SknButton.h"

CSknObject* NewSknColorSelect() {
  auto* element = new (std::nothrow) CSknColorSelect;
  if (element != nullptr) element->NewControl();
  return element;
}

void CSknColorSelect::NewControl() { SetNewControl(new (std::nothrow) CxSkinColorSelect); }

int CSknColorSelect::SetAttribute(LPCWSTR name, LPCWSTR value) {
  // Any answer but 0 ends here and is handed on unchanged, whereas CSknButton stops only at 1.
  if (const int taken = CSknObject::SetAttribute(name, value)) return taken;
  IxSkinColorSelect* picker = dynamic_cast<IxSkinColorSelect*>(GetControl());
  if (picker == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  if (wcscmp(name, u"Source") != 0) return 0;
  try {
    picker->SetImage(ResolveMarkupPath(value));
  } catch (CxSkinControlsException* exception) {
    // The picker stays without an image; the rest of the file still loads.
    exception->Delete();
  }
  return 1;
}
