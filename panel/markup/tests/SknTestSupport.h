// Fixtures of the element and controller tests: an application shell with a
// translation table and a settable screen resolution, element classes that count
// themselves and their controls, a handler and a dialog that record what reaches
// them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "SkinCtrl.h"
#include "SkinListeners.h"
#include "SkinObject.h"
#include "SkinShell.h"
#include "SknObject.h"

namespace skn_test {

// Installed for its lifetime; the skin folder ends with a separator.
class FakeShell : public ISkinShell {
 public:
  FakeShell() : previous_(GetSkinShell()) { SetSkinShell(this); }
  ~FakeShell() override { SetSkinShell(previous_); }

  std::u16string TranslateText(const std::u16string& text) override {
    if (text.size() < 3 || text.compare(0, 3, u"ml_") != 0) return text;
    auto it = translations.find(text);
    return it != translations.end() && !it->second.empty() ? it->second : text;
  }
  std::u16string ResolveSkinPath(const std::u16string& path) override {
    if (path.empty() || (path.size() > 1 && path[1] == u':')) return path;
    return skinFolder + path;
  }
  std::u16string SkinFolder() override { return skinFolder; }
  std::u16string DataFolder() override { return skinFolder; }
  std::u16string ProgramFolder() override { return skinFolder; }
  int ScreenDpi() override { return dpi; }
  IHandler* CreateHandler(const std::u16string&) override { return nullptr; }
  int AttachChildDialog(CWnd*) override { return 0; }
  int DetachChildDialog(CWnd*) override { return 0; }

  std::map<std::u16string, std::u16string> translations;
  std::u16string skinFolder;
  int dpi = 96;

 private:
  ISkinShell* previous_;
};

// A control that counts the live ones and shows the fields without a getter.
class TestControl : public CxSkinCtrl {
 public:
  TestControl() { ++live; }
  ~TestControl() override { --live; }
  double OriginX() const { return m_originX; }
  double OriginY() const { return m_originY; }
  static inline int live = 0;
};

// An element class with a TestControl, counting the live elements.
class TestElement : public CSknObject {
 public:
  static CSknObject* New() {
    auto* element = new TestElement;
    element->NewControl();
    return element;
  }
  void NewControl() override { SetNewControl(new TestControl); }
  static inline int live = 0;

 protected:
  TestElement() { ++live; }
  ~TestElement() override { --live; }
};

// An element class without a control of its own.
class BareElement : public TestElement {
 public:
  static CSknObject* New() { return new BareElement; }
};

class RecordingHandler : public IHandler {
 public:
  explicit RecordingHandler(std::vector<std::string>* log) : log_(log) {}
  void OnPanelScroll(int, int) override {}
  void SetPanel(CLayerWnd*) override { log_->push_back("panel"); }
  void Refresh() override { log_->push_back("refresh"); }
  void Release() override {
    log_->push_back("release");
    delete this;
  }

 private:
  std::vector<std::string>* log_;
};

// A skin object standing for a dialog: its element is a root layer of its own.
class FakeDialog : public CxSkinObject {
 public:
  FakeDialog() {
    root.Create(RECT{0, 0, 400, 300}, nullptr, 0);
    SetElement(&root);
  }
  ~FakeDialog() override { root.DestroyChildren(); }
  BOOL Create() override {
    ++frames;
    return 1;
  }
  std::u16string GetTypeName() override { return u"Dialog"; }

  CLayerWnd root;
  int frames = 0;
};

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// One row of an attribute table checked against a recording control: the attribute,
// its value, what SetAttribute answers and the setter calls it makes, in order.
struct AttributeCase {
  const char16_t* name;
  const char16_t* value;
  int taken;
  std::vector<std::string> calls;
};

// Applies each row to a fresh element from make() and compares the answer and the
// calls the recording control noted in `calls`.
template <class MakeElement>
void ExpectAttributeCases(const std::vector<AttributeCase>& cases, std::vector<std::string>& calls,
                          MakeElement make) {
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(Narrow(c.name) + "=" + Narrow(c.value));
    calls.clear();
    auto* element = make();
    EXPECT_EQ(element->SetAttribute(c.name, c.value), c.taken);
    EXPECT_EQ(calls, c.calls);
    element->Release();
  }
}

}  // namespace skn_test
