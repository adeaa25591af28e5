/*
 * Collects an element's attributes, then turns them into content when the control would be
 * created: a handler fills the rectangle for a reserved name, otherwise the shared controller
 * loads a file. SetParent has to run before CreateControl, which uses the parent recorded there. A
 * loaded file may hold further embeds, so CreateControl can re-enter itself through the
 * controller, and the depth counter shared by all embeds bounds that.
 */
#include "SknEmbed.h"

#include <new>

#include "LayerWnd.h"
#include "SkinListeners.h"
#include "SkinObject.h"
#include "SkinShell.h"
#include "SkinText.h"
#include "SknController.h"

namespace {

bool SameEmbedText(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b) == 0; }

// Plain, as markup loads on the user-interface thread only.
ISknController* gController = nullptr;
int gEmbedDepth = 0;

}  // namespace

void SetSknEmbedController(ISknController* controller) { gController = controller; }

CSknObject* NewSknEmbed() { return new (std::nothrow) CSknEmbed; }

void CSknEmbed::SetParent(ISknObject* parent) {
  auto* element = dynamic_cast<CSknObject*>(parent);
  LinkTo(element);
  parentSkin_ = element != nullptr ? element->GetSkinObject() : nullptr;
}

int CSknEmbed::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || value == nullptr || value[0] == 0) return 0;
  // Values are matched exactly too: "hidden" in lower case leaves the content visible.
  if (SameEmbedText(name, u"Name"))
    content_ = value;
  else if (SameEmbedText(name, u"Left"))
    left_ = ReadMarkupInt(value);
  else if (SameEmbedText(name, u"Top"))
    top_ = ReadMarkupInt(value);
  else if (SameEmbedText(name, u"Width"))
    width_ = ReadMarkupInt(value);
  else if (SameEmbedText(name, u"Height"))
    height_ = ReadMarkupInt(value);
  else if (SameEmbedText(name, u"Visibility"))
    visible_ = SameEmbedText(value, u"Hidden") ? 0 : 1;
  else
    return 0;
  return 1;
}

int CSknEmbed::CreateControl() {
  // Left 10, Top 20, Width 100 and Height 50 give the rectangle 10, 20, 110, 70.
  const RECT placement = GetPlacement();
  ISkinShell* shell = GetSkinShell();
  if (content_ == u"FrameContent") {
    auto* dialog = dynamic_cast<CxSkinObject*>(shell != nullptr ? shell->MainDialog() : nullptr);
    auto* handler = dynamic_cast<IFrameContentHandler*>(CxSkinObject::GetListener(dialog));
    if (handler != nullptr) handler->CreateContentPanel(parentSkin_, placement);
    // Returns even when no handler was found, so a reserved name never falls through to a file
    // load.
    return 1;
  }
  if (content_ == u"PanelProfileListContent") {
    auto* handler = dynamic_cast<IProfileListHandler*>(CxSkinObject::GetListener(parentSkin_));
    if (handler != nullptr) handler->EnumerateProfiles(parentSkin_, placement);
    return 1;
  }
  if (gController == nullptr || parent_ == nullptr) return 1;
  // The sixteenth nested load enters with the count at 15 and runs; the next finds 16 and stops.
  if (gEmbedDepth >= kMaxEmbedDepth) {
    OutputDebugStringW((u"CSknEmbed::CreateControl: " + content_ + u": embedded too deeply; skipped\n").c_str());
    return 1;
  }
  const std::u16string folder = shell != nullptr ? shell->SkinFolder() : std::u16string();
  // No separator is inserted, so the folder text must end with its own.
  const std::u16string path = FormatString(u"%s%s.skn", folder.c_str(), content_.c_str());
  ++gEmbedDepth;
  IxSkinObject* loaded = nullptr;
  try {
    loaded = gController->LoadFile(path.c_str(), parent_, &placement);
  } catch (...) {
    // Without this step an exception would leave the count raised and use up a level for later
    // embeds.
    --gEmbedDepth;
    throw;
  }
  --gEmbedDepth;
  if (auto* object = dynamic_cast<CxSkinObject*>(loaded)) {
    if (CLayerWnd* element = object->GetElement()) element->SetVisible(visible_, 1);
  }
  return 1;
}
