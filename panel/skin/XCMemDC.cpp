/*
 * Ties the off-screen buffer to one scope; the target must outlive the object, because the
 * destructor still draws to it.
 */
#include "XCMemDC.h"

XCMemDC::XCMemDC(CDC* target, const RECT& rect) : m_target(target), m_rect(rect) {
  CreateCompatibleDC(target);
  m_bitmap = new CBitmap;
  m_bitmap->CreateCompatibleBitmap(target, rect.right - rect.left, rect.bottom - rect.top);
  m_previous = ::SelectObject(GetSafeHdc(), m_bitmap->GetSafeHandle());
}

XCMemDC::~XCMemDC() {
  if (m_target)
    m_target->BitBlt(m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, this, 0, 0,
                     SRCCOPY);
  // A bitmap cannot be deleted while it is selected into a device context.
  if (m_previous) ::SelectObject(GetSafeHdc(), m_previous);
  delete m_bitmap;
  DeleteDC();
}
