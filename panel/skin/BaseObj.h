// A lightweight element that shows one of up to four state images (state 2 is the
// disabled look) and an optional content image on top, placed by its centre point.
//
// Its owner (the virtual-speaker panel) creates, draws and hit-tests it: Create keeps
// the parent but does not join the parent's child list. It keeps the element base's
// IsContainer answer of 1: the tree's routing looks through a container without
// children, so even an image set placed in a child list never becomes the root's
// hover element and never takes a press; hover and presses stay with its owner.
#pragma once

#include <windows.h>

#include <string>

#include "LayerWnd.h"

class SkinBitmap;
struct SkinGraphics;

class CBaseObj : public CLayerWnd {
 public:
  CBaseObj();
  ~CBaseObj() override;

  using CLayerWnd::Create;
  using CLayerWnd::Draw;
  BOOL Create(CLayerWnd* parent, int id, POINT centre);
  // Loads the images; a path that is empty or "Null" counts as none. Answers 0 without
  // a normal image path; throws CxSkinControlsException* for an image that cannot be
  // loaded (images loaded before it stay).
  int setSkinImages(const std::u16string& normal, const std::u16string& image1, const std::u16string& image2,
                    const std::u16string& image3, const std::u16string& content, POINT contentOffset);
  void SetCenter(POINT centre);
  void SetState(int state) { m_state = state; }
  int GetState() const { return m_state; }
  void Draw(SkinGraphics* graphics);
  // 0 when not created or in state 2; otherwise whether `point` is in the rectangle.
  BOOL HitTest(POINT point, int flag) override;
  BOOL HitTest(POINT point) { return HitTest(point, 0); }
  // Registers the element as tool 0 of its dialog's tooltip (replacing its text when
  // it is registered already); an empty text does nothing.
  void SetToolTipText(const std::u16string& text);

  int GetId() const { return m_objId; }
  POINT GetCenter() const { return m_centre; }
  void GetRect(LPRECT rect) override { *rect = m_rectangle; }
  SIZE GetSize() const { return m_size; }
  SkinBitmap* GetStateImage(int index) const { return index >= 0 && index < 4 ? m_images[index] : nullptr; }
  SkinBitmap* GetContentImage() const { return m_content; }
  const std::u16string& GetToolTipText() const { return m_tipText; }

 private:
  void ReleaseImages();
  void UpdateRectangle();

  int m_objId = 0;
  int m_objCreated = 0;
  int m_state = 0;
  SkinBitmap* m_images[4] = {nullptr, nullptr, nullptr, nullptr};
  std::u16string m_paths[4];
  SkinBitmap* m_content = nullptr;
  std::u16string m_contentPath;
  POINT m_contentOffset{0, 0};
  POINT m_centre{0, 0};
  SIZE m_size{0, 0};
  RECT m_rectangle{0, 0, 0, 0};
  std::u16string m_tipText;
};
