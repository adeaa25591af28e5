/*
 * Turns the markup attributes of the speaker panel element into calls on its CPanelVirtualSpeaker.
 * SetAttribute offers each attribute to CSknObject first; what that leaves is matched by whole
 * name, the two background names before the per-position ones. PositionOf cuts the position word
 * out of a name and looks up its index, which the image and tooltip setters take.
 */
#include "SknPanelVS.h"

#include <new>
#include <string>

#include "PanelVirtualSpeaker.h"
#include "SknButton.h"
#include "SknMarkupValues.h"

namespace {

// The markup's words for the positions and the index the panel takes for each.
struct SpeakerPosition {
  const char16_t* word;
  int index;
};
constexpr SpeakerPosition kPositions[] = {
    {u"C", 0}, {u"L", 1}, {u"Lb", 2}, {u"Ls", 3}, {u"R", 4}, {u"Rb", 5}, {u"Rs", 6}, {u"Sw", 7},
    {u"Head", CPanelVirtualSpeaker::kHeadIndex},
};

// The position of "<prefix><P><suffix>" for a whole name, or -1.
int PositionOf(const std::u16string& name, const std::u16string& prefix, const std::u16string& suffix) {
  // The length test comes first because the later subtraction would wrap for a name shorter than
  // the suffix. It also refuses an empty word: "Image.Disable" has 13 characters, prefix and
  // suffix need 14, so the answer is -1.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return -1;
  // "Image.Lb.Disable" has 16 characters; without the 6 of "Image." and the 8 of ".Disable", "Lb"
  // remains and gives index 2.
  const std::u16string word = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  for (const SpeakerPosition& position : kPositions) {
    if (word == position.word) return position.index;
  }
  return -1;
}

}  // namespace

CSknObject* NewSknPanelVS() {
  auto* element = new (std::nothrow) CSknPanelVS;
  if (element != nullptr) element->NewControl();
  return element;
}

void CSknPanelVS::NewControl() { SetNewControl(new CPanelVirtualSpeaker); }

int CSknPanelVS::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (const int taken = CSknObject::SetAttribute(name, value)) return taken;
  // The cast yields null for a missing control or one of another type, and the attribute is then
  // left untaken.
  auto* panel = dynamic_cast<CPanelVirtualSpeaker*>(GetControl());
  if (panel == nullptr || name == nullptr || value == nullptr || value[0] == 0) return 0;
  const std::u16string attribute(name);

  if (attribute == u"Image.Bg") {
    panel->SetBarNormalSkin(ResolveElementPath(value));
    return 1;
  }
  if (attribute == u"Image.Bg.Disable") {
    panel->SetBarDisableSkin(ResolveElementPath(value));
    return 1;
  }
  // "Image.Lb.Disable" ends as a disabled image, never as the image of "Lb.Disable".
  if (const int index = PositionOf(attribute, u"Image.", u".Disable"); index >= 0) {
    panel->SetSpeakerDisableImage(index, ResolveElementPath(value));
    return 1;
  }
  if (const int index = PositionOf(attribute, u"Image.", u""); index >= 0) {
    panel->SetSpeakerImage(index, ResolveElementPath(value));
    return 1;
  }
  if (const int index = PositionOf(attribute, u"Tooltip.", u""); index >= 0) {
    panel->SetSpeakerTooltip(index, TranslateMarkupText(value));
    return 1;
  }
  return 0;
}
