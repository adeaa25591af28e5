#include "SknController.h"

#include <windows.h>

#include <new>

#include "SkinControlsException.h"
#include "SkinObject.h"
#include "SkinShell.h"
#include "SknElementFactory.h"
#include "SknObject.h"
#include "XmlObject.h"

namespace {

constexpr WCHAR kStyleDictionary[] = u"DesignDictResource.skn";

// Plain, as markup loads on the user-interface thread only.
UINT32 gControlId = 10000;

std::u16string FormatCount(int count) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<WCHAR>(u'0' + count % 10));
    count /= 10;
  } while (count > 0);
  return digits;
}

std::u16string OrEmpty(LPCWSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// Whether two paths name the same file as the file layer finds it: case-insensitive,
// with either separator.
bool SamePath(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    WCHAR x = a[i], y = b[i];
    if (x == u'/') x = u'\\';
    if (y == u'/') y = u'\\';
    if (x >= u'A' && x <= u'Z') x = static_cast<WCHAR>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<WCHAR>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

ISknController* CreateSknController() { return CSknController::Create(); }

CSknController* CSknController::Create() {
  auto* controller = new (std::nothrow) CSknController;
  if (controller != nullptr) controller->Init();
  return controller;
}

CSknController::~CSknController() {
  if (parser_ != nullptr) parser_->Release();
}

void CSknController::Release() { delete this; }

UINT32 CSknController::NextControlId() {
  if (gControlId > 60000) gControlId = 30000;
  return ++gControlId;
}

void CSknController::Report(LPCWSTR operation, const std::u16string& why) {
  lastError_ = why;
  OutputDebugStringW((u"CSknController::" + std::u16string(operation) + u": " + why + u"\n").c_str());
}

void CSknController::Init() {
  parser_ = CSknParser::Create(this);
  if (parser_ == nullptr) {
    Report(u"Init", u"no parser");
    return;
  }
  ISkinShell* shell = GetSkinShell();
  parser_->SetBaseFolder(shell != nullptr ? shell->SkinFolder().c_str() : u"");
  const std::u16string dictionary = shell != nullptr ? shell->ResolveSkinPath(kStyleDictionary) : kStyleDictionary;
  if (parser_->LoadDictionary(dictionary.c_str()) == 0) {
    Report(u"Init", dictionary + u": the style dictionary cannot be loaded; every load will fail");
    parser_->Release();
    parser_ = nullptr;
  }
}

// ---- Loads -----------------------------------------------------------------------

CSknController::Load::Load(std::vector<Load*>& stack) : stack(stack) { stack.push_back(this); }

CSknController::Load* CSknController::Outermost() { return loads_.empty() ? nullptr : loads_.front(); }

CSknController::Load::~Load() {
  stack.pop_back();
  for (auto it = unlinked.rbegin(); it != unlinked.rend(); ++it) (*it)->Release();
}

ISknObject* CSknController::Parse(LPCWSTR operation, LPCWSTR path, ISknObject* parent, const RECT* placement) {
  // A file loading inside its own load (embedding itself, directly or through others)
  // would repeat without end, every round doubling what it makes.
  const std::u16string file = OrEmpty(path);
  for (size_t i = 0; i + 1 < loads_.size(); ++i) {
    if (SamePath(loads_[i]->path, file)) {
      Report(operation, file + u": loads inside its own load (an embed cycle); refused");
      return nullptr;
    }
  }
  loads_.back()->path = file;
  try {
    ISknObject* root = parser_->ParseFile(path, parent, placement);
    if (root == nullptr) {
      // The parser's reason names the file itself when it is the file's own.
      const std::u16string why = parser_->LastError();
      Report(operation, why.empty() ? file + u": cannot be loaded" : why.rfind(file + u": ", 0) == 0 ? why : file + u": " + why);
    }
    return root;
  } catch (CxSkinControlsException* exception) {
    // The parser has released a placed root it made, with everything below it; the
    // controls that joined the tree stay.
    Report(operation, OrEmpty(path) + u": " + exception->Message() + u"; the load ends here");
    exception->Delete();
    return nullptr;
  }
}

IxSkinObject* CSknController::LoadFile(LPCWSTR path, ISknObject* parent, const RECT* placement) {
  lastError_.clear();
  if (parser_ == nullptr) {
    Report(u"LoadFile", OrEmpty(path) + u": no style dictionary");
    return nullptr;
  }
  if (parent == nullptr) {
    Report(u"LoadFile", OrEmpty(path) + u": no parent");
    return nullptr;
  }
  // Without a rectangle the parser would hand the parent itself back as the root,
  // which is the caller's and must not be released.
  if (placement == nullptr) {
    Report(u"LoadFile", OrEmpty(path) + u": no placement");
    return nullptr;
  }
  Load load(loads_);
  load.placed = true;
  ISknObject* root = Parse(u"LoadFile", path, parent, placement);
  if (root == nullptr) return nullptr;
  IxSkinObject* object = root->GetSkinObject();
  if (auto* element = dynamic_cast<CSknObject*>(root)) element->HandOverControl();
  root->Release();
  return object;
}

int CSknController::LoadInto(LPCWSTR path, IxSkinObject* target, const RECT* placement) {
  lastError_.clear();
  if (parser_ == nullptr) {
    Report(u"LoadInto", OrEmpty(path) + u": no style dictionary");
    return 0;
  }
  if (target == nullptr) {
    Report(u"LoadInto", OrEmpty(path) + u": no target");
    return 0;
  }
  CSknObject* wrapper = NewSknWrapper(target);
  if (wrapper == nullptr) {
    Report(u"LoadInto", OrEmpty(path) + u": out of memory");
    return 0;
  }
  // Released however the load ends, after what the load kept for itself.
  struct ReleaseWrapper {
    CSknObject* wrapper;
    ~ReleaseWrapper() { wrapper->Release(); }
  } releaseWrapper{wrapper};
  Load load(loads_);
  load.placed = placement != nullptr;
  ISknObject* root = Parse(u"LoadInto", path, wrapper, placement);
  if (root == wrapper) return 1;
  if (root != nullptr) root->Release();
  return 0;
}

// ---- The parser's listener -------------------------------------------------------

ISknObject* CSknController::CreateElement(LPCWSTR tag, ISknObject* parent) {
  const SknElementClass* elementClass = FindSknElementClass(tag);
  if (elementClass == nullptr) return nullptr;
  if (elementClass->create == nullptr) {
    Report(u"CreateElement", u"no element class for \"" + OrEmpty(tag) + u"\" yet; skipped");
    return nullptr;
  }
  CSknObject* element = elementClass->create();
  if (element == nullptr) {
    Report(u"CreateElement", u"\"" + OrEmpty(tag) + u"\": out of memory; skipped");
    return nullptr;
  }
  Load* load = loads_.empty() ? nullptr : loads_.back();
  // A file makes a bounded number of elements of its own, and the files inside one
  // load a bounded number together; a file past either bound is cut, not the files
  // around it.
  if (load != nullptr) {
    Load* outermost = Outermost();
    const bool inside = load != outermost;
    const bool ownFull = load->made >= kSknMaxElementsPerLoad;
    if (ownFull || (inside && outermost->inside >= kSknMaxElementsInside)) {
      if (!load->cut) {
        load->cut = true;
        Report(u"CreateElement",
               load->path + u": " +
                   (ownFull ? u"more than " + FormatCount(kSknMaxElementsPerLoad) + u" elements"
                            : u"the files inside " + outermost->path + u" make more than " +
                                  FormatCount(kSknMaxElementsInside) + u" elements") +
                   u"; the rest of this file is skipped");
      }
      element->Release();
      return nullptr;
    }
    if (inside) ++outermost->inside;
  }
  const bool root = load != nullptr && load->placed && load->made == 0;
  if (load != nullptr) ++load->made;
  try {
    element->SetId(static_cast<int>(NextControlId()));
    element->SetParent(parent);
  } catch (...) {
    element->Release();
    throw;
  }
  // The root is the load's to release; any other element that did not join its
  // parent is kept until the load ends.
  if (load != nullptr && !root && parent != nullptr && element->GetParent() == nullptr) {
    load->unlinked.push_back(element);
  }
  return element;
}

int CSknController::SetElementAttribute(ISknObject* element, LPCWSTR name, LPCWSTR value) {
  return element != nullptr ? element->SetAttribute(name, value) : 0;
}

void CSknController::EndElementAttributes(ISknObject* element) {
  if (element != nullptr) element->CreateControl();
}

void CSknController::EndElement(ISknObject* element) {
  if (element != nullptr) element->Complete();
}

IXmlObject* CSknController::CreateXmlNode(LPCWSTR) { return new (std::nothrow) CXmlObject; }
