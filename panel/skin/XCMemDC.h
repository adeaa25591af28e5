// A small off-screen device context: drawing goes into a bitmap compatible with the
// target and is copied to the target's rectangle when the object goes. Drawing
// coordinates start at (0, 0) whatever the rectangle's origin.
#pragma once

#include <afxwin.h>

class XCMemDC : public CDC {
 public:
  XCMemDC(CDC* target, const RECT& rect);
  ~XCMemDC() override;
  XCMemDC(const XCMemDC&) = delete;
  XCMemDC& operator=(const XCMemDC&) = delete;

 private:
  CBitmap* m_bitmap = nullptr;
  HGDIOBJ m_previous = nullptr;
  CDC* m_target = nullptr;
  RECT m_rect{0, 0, 0, 0};
};
