// The root element of a window's tree: the 32-bit back buffer the tree is painted
// into, the window's composed background, and the push of the buffer to the screen
// with UpdateLayeredWindow, so that the window has per-pixel alpha and one overall
// transparency.
//
// The background is composed once per size (CreateBackground): the markup's image
// stretched to the window's size, or flat grey (0xFF808080) without one, optionally
// clipped to a rounded frame and outlined. It is kept in a memory DC; every repaint
// copies the part it needs from there before the children paint over it.
//
// Every invalidation that reaches the root repaints the back buffer at once under
// the root's lock (re-entrant for its owning thread) and pushes the whole buffer
// with one UpdateLayeredWindow call; UpdateChild draws one element over what is
// there and pushes without the lock. The overall alpha of a push is
// (100 - transparency) * 255 / 100 in integer arithmetic, kept to its low byte, so a
// transparency outside 0..100 wraps (the markup gives 0..100). Without a host window
// or before a background was composed nothing is pushed and nothing is reported.
//
// Everything runs on the user-interface thread.
#pragma once

#include <afxwin.h>
#include <gdiplus.h>

#include <string>

#include "LayerWnd.h"

class SkinBitmap;

// The overall alpha byte of a window pushed at `transparency` percent.
BYTE LayeredAlphaOf(int transparency);

class CLayerDialog : public CLayerWnd {
 public:
  CLayerDialog();
  ~CLayerDialog() override;

  // Element operations of the root.
  void UpdateLayer(CLayerWnd* element) override;
  void OnMouseMove(UINT flags, POINT point) override;
  void InvalidateRect(const RECT& rect, BOOL full) override;

  // Appended virtual operations, in this order.
  // Stores only; the next push uses it.
  virtual void SetTransparency(int percent) { m_transparency = percent; }
  // A non-empty path replaces the background image (none when it cannot be loaded);
  // an empty path changes nothing.
  virtual void SetBackgroundImage(const std::u16string& path);
  // Composes the background at the size (0 takes the image's width or height), builds
  // the back buffer and centres the window on its parent or the screen.
  virtual void CreateBackground(int width, int height, Gdiplus::GpPath* frame, int penWidth, Gdiplus::ARGB penColor);

  // The window becomes the root's host: made layered, with a back-buffer DC
  // compatible with its DC.
  void AttachWindow(CWnd* window);
  void UpdateChild(CLayerWnd* element);
  void PrepareBackground(int width, int height);
  void CreateBackBuffer(int width, int height);
  void Repaint(BOOL full, const RECT& windowRect, const RECT* rect);

  int GetTransparency() const { return m_transparency; }
  SIZE GetSize() const { return m_size; }
  SkinBitmap* GetBackgroundImage() const { return m_backgroundImage; }
  CDC* GetBackBufferDC() { return &m_backDC; }
  CDC* GetBackgroundDC() { return &m_backgroundDC; }
  HBITMAP GetBackBufferSurface() const { return m_surface; }
  // The lock every repaint of the back buffer holds; others that draw into the back
  // buffer and push it (the panel flip) take it too.
  CRITICAL_SECTION* GetRepaintLock() { return &m_lock; }

  // While a scope lives (scopes nest), repaints and UpdateChild still draw into the
  // back buffer at once but do not push it; the outermost scope's end pushes once
  // when anything was drawn. A handler that repaints many controls in one go (a
  // volume page following the master) shows the same end state with one push of the
  // whole buffer instead of one per control. Only for work that shows nothing in
  // between: an animation's frames inside a scope would not reach the screen.
  class DeferredPush {
   public:
    explicit DeferredPush(CLayerDialog* root);
    ~DeferredPush();
    DeferredPush(const DeferredPush&) = delete;
    DeferredPush& operator=(const DeferredPush&) = delete;

   private:
    CLayerDialog* m_root;
  };

 protected:
  // Pushes the back buffer at the window's top-left in `windowRect`: the whole of it,
  // or with `dirty` only that part of it (back-buffer coordinates) when the window's
  // image was last pushed from this buffer at this size.
  void Push(const RECT& windowRect, const RECT* dirty = nullptr);
  void ReleaseBackgroundDC();
  void ReleaseBackBuffer();
  CWnd* HostOrNull() { return m_hostWnd; }

  CDC m_backDC;
  HGDIOBJ m_previousBitmap = nullptr;
  HBITMAP m_surface = nullptr;
  BITMAPINFOHEADER m_header{};
  SkinBitmap* m_backgroundImage = nullptr;
  CDC m_backgroundDC;
  HBITMAP m_backgroundBitmap = nullptr;
  HGDIOBJ m_backgroundPrevious = nullptr;
  SkinBitmap* m_composed = nullptr;
  SIZE m_size{0, 0};
  int m_transparency = 0;
  CRITICAL_SECTION m_lock;
  // Open DeferredPush scopes, and whether a push was held back by one.
  int m_pushDeferrals = 0;
  bool m_pushHeldBack = false;
  // What the held-back push must take: the union of the parts drawn, or the whole.
  RECT m_heldDirty{0, 0, 0, 0};
  bool m_heldWhole = false;
  // The size of the last push from this back buffer; none after it was replaced.
  SIZE m_pushedSize{0, 0};
};
