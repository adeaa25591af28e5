// What every skinned object has in common for the markup controller that builds a
// tree: create, type name, id, parent, and the handler bound to the object.
//
// Type names in use: "control" (every CxSkinCtrl), "Dialog" (skin dialogs),
// "SkinMenu" and "SkinMenuItem". A skin object's element is the CLayerWnd it belongs
// to: a control is its own element, a dialog's element is its root.
#pragma once

#include <windows.h>

#include <string>

class CLayerWnd;
class IHandler;

class IxSkinObject {
 public:
  virtual ~IxSkinObject() = default;
  virtual BOOL Create() = 0;
  virtual std::u16string GetTypeName() = 0;
  virtual void SetId(int id) = 0;
  virtual void SetParent(IxSkinObject* parent) = 0;
};

class CxSkinObject : public IxSkinObject {
 public:
  CxSkinObject() = default;
  // Releases the bound handler.
  ~CxSkinObject() override;
  CxSkinObject(const CxSkinObject&) = delete;
  CxSkinObject& operator=(const CxSkinObject&) = delete;

  BOOL Create() override { return 0; }
  std::u16string GetTypeName() override { return std::u16string(); }
  void SetId(int) override {}
  void SetParent(IxSkinObject*) override {}

  // The handler bound by the markup controller; owned from then on. Binding another
  // handler (or none) lets go of the previous one without releasing it.
  void SetHandler(IHandler* handler);
  IHandler* GetHandler() const { return m_handler; }
  CLayerWnd* GetElement() const { return m_element; }
  void SetElement(CLayerWnd* element) { m_element = element; }

  // The nearest bound handler from `object` upwards: the object's own, else that of
  // the skin object of its element's parent (a panel, or a dialog's root), and so on;
  // null when the walk runs out of parents.
  static IHandler* GetListener(IxSkinObject* object);
  // The element of the nearest object with a bound handler (a dialog's root for a
  // dialog); null when none has one.
  static CLayerWnd* GetOwnerElement(IxSkinObject* object);

 protected:
  IHandler* m_handler = nullptr;
  CLayerWnd* m_element = nullptr;
};
