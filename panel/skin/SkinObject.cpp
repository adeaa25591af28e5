#include "SkinObject.h"

#include "LayerWnd.h"
#include "LiveObjects.h"
#include "SkinListeners.h"

CxSkinObject::~CxSkinObject() {
  if (m_handler) {
    IHandler* handler = m_handler;
    m_handler = nullptr;
    ForgetBoundHandler(handler);
    handler->Release();
  }
}

void CxSkinObject::SetHandler(IHandler* handler) {
  if (handler == m_handler) return;
  ForgetBoundHandler(m_handler);
  m_handler = handler;
  RecordBoundHandler(handler);
}

namespace {

// The nearest skin object at or above `object` that has a bound handler.
CxSkinObject* NearestBound(IxSkinObject* object) {
  auto* current = dynamic_cast<CxSkinObject*>(object);
  while (current) {
    if (current->GetHandler()) return current;
    CLayerWnd* element = current->GetElement();
    CLayerWnd* parent = element ? element->GetParent() : nullptr;
    if (!parent) return nullptr;
    // A panel parent contributes its own skin object; any other parent is a dialog's
    // root, which is the dialog's skin object.
    current = dynamic_cast<CxSkinObject*>(parent);
  }
  return nullptr;
}

}  // namespace

IHandler* CxSkinObject::GetListener(IxSkinObject* object) {
  CxSkinObject* bound = NearestBound(object);
  return bound ? bound->GetHandler() : nullptr;
}

CLayerWnd* CxSkinObject::GetOwnerElement(IxSkinObject* object) {
  CxSkinObject* bound = NearestBound(object);
  return bound ? bound->GetElement() : nullptr;
}
