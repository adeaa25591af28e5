// The "Embed" element: no control of its own, but a piece of content placed in its
// parent. Once its attributes are read it loads the markup file "<Name>.skn" of the
// skin folder under its parent element at (Left, Top, Left + Width, Top + Height),
// hidden right away when its Visibility is "Hidden"; or, for two reserved names, asks
// a handler to fill that rectangle: "FrameContent" the main dialog's handler (the
// main window's content panel), "PanelProfileListContent" the nearest handler of the
// parent (the profile list). A handler without that face is not asked.
//
// Attributes (exact names; an empty value takes nothing; the common attributes do
// not apply): Name, Left, Top, Width, Height (integers), Visibility.
//
// A file that does not load adds nothing and is not reported. Embeds nest, but a file
// that embeds itself, directly or through others, would load without end: embedded
// loads stop at kMaxEmbedDepth levels, and a deeper embed loads nothing.
#pragma once

#include <windows.h>

#include <string>

#include "SknObject.h"

class ISknController;
class IxSkinObject;

// The faces of the handlers that fill the reserved contents.
class IFrameContentHandler {
 public:
  virtual ~IFrameContentHandler() = default;
  virtual void CreateContentPanel(IxSkinObject* parent, const RECT& rect) = 0;
};
class IProfileListHandler {
 public:
  virtual ~IProfileListHandler() = default;
  virtual void EnumerateProfiles(IxSkinObject* parent, const RECT& rect) = 0;
};

// How many embedded loads may stand inside one another.
constexpr int kMaxEmbedDepth = 16;

// The markup controller through which embeds load their files (the application's
// one controller); none, and embeds load no files.
void SetSknEmbedController(ISknController* controller);

class CSknEmbed : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  int CreateControl() override;
  std::u16string GetTypeName() override { return u"Embed"; }
  // Joins the parent's children and keeps the parent's skin object, without a
  // control of its own.
  void SetParent(ISknObject* parent) override;

  const std::u16string& GetContentName() const { return content_; }
  RECT GetPlacement() const { return RECT{left_, top_, left_ + width_, top_ + height_}; }
  int IsContentVisible() const { return visible_; }

 protected:
  CSknEmbed() = default;
  ~CSknEmbed() override = default;
  friend CSknObject* NewSknEmbed();

 private:
  IxSkinObject* parentSkin_ = nullptr;
  std::u16string content_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int visible_ = 1;
};

CSknObject* NewSknEmbed();
