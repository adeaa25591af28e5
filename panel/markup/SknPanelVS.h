// The "PanelVS" element: the virtual-speaker placement panel (CPanelVirtualSpeaker),
// made by the element's creation function and created in its parent when the
// element's control is created. After the common attributes it takes 29 names of its
// own, each compared whole:
//
//   Image.Bg  Image.Bg.Disable     the room picture and its disabled look (paths in
//                                  the skin folder, loaded at once)
//   Image.<P>  Image.<P>.Disable   a position's image and its disabled look (paths
//                                  in the skin folder, read when the panel is made)
//   Tooltip.<P>                    a position's tooltip (translated)
//
// where <P> is one of the positions C L Lb Ls R Rb Rs Sw (speakers 0 to 7) or Head
// (the head, 100). An empty value takes nothing.
//
// Nothing here catches the panel's exceptions: a room picture that cannot be loaded
// ends the load of the file at the controller, which reports it.
#pragma once

#include "SknObject.h"

class CSknPanelVS : public CSknObject {
 public:
  int SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void NewControl() override;

 protected:
  friend CSknObject* NewSknPanelVS();
  CSknPanelVS() = default;
  ~CSknPanelVS() override = default;
};

// A new speaker-panel element with its panel; null when memory is short.
CSknObject* NewSknPanelVS();
