// MFC drawing classes: handle ownership, selection round trips and the helpers.
#include <gtest/gtest.h>

#include <afxwin.h>

namespace {

TEST(AfxGdi, ObjectsOwnTheirHandles) {
  HGDIOBJ h;
  {
    CBrush brush(RGB(1, 2, 3));
    h = brush.m_hObject;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetObjectType(h), static_cast<DWORD>(OBJ_BRUSH));
    EXPECT_FALSE(brush.CreateSolidBrush(RGB(4, 5, 6))) << "one handle per object";
  }
  // The variable h still has the old value, but GetObjectType answers 0 for a handle that no
  // longer names an object.
  EXPECT_EQ(GetObjectType(h), 0u) << "deleted with its wrapper";

  CPen pen(PS_SOLID, 2, RGB(9, 9, 9));
  HGDIOBJ kept = pen.Detach();
  EXPECT_EQ(pen.m_hObject, nullptr);
  EXPECT_NE(GetObjectType(kept), 0u);
  // After Detach the pen's destructor finds no handle, so the test has to delete this one itself.
  DeleteObject(kept);

  CRgn a, b, c;
  a.CreateRectRgn(0, 0, 10, 10);
  b.CreateRectRgn(5, 5, 20, 20);
  // CombineRgn writes into an existing region, so c gets an empty one first.
  c.CreateRectRgn(0, 0, 0, 0);
  // The squares 0 to 10 and 5 to 20 overlap in 5 to 10, a single rectangle, hence SIMPLEREGION.
  // (7, 7) lies in it, while (2, 2) is in a alone.
  EXPECT_EQ(c.CombineRgn(&a, &b, RGN_AND), SIMPLEREGION);
  EXPECT_TRUE(c.PtInRegion(7, 7));
  EXPECT_FALSE(c.PtInRegion(2, 2));
}

TEST(AfxGdi, MemoryDcSelectsAndRestores) {
  CDC dc;
  ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
  CBitmap bmp;
  ASSERT_TRUE(bmp.CreateCompatibleBitmap(&dc, 8, 4));
  BITMAP bm{};
  EXPECT_EQ(bmp.GetBitmap(&bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 8);
  // The new DC already holds a default bitmap; old wraps it and is selected back at the end.
  CBitmap* old = dc.SelectObject(&bmp);
  ASSERT_NE(old, nullptr);
  EXPECT_NE(old->m_hObject, bmp.m_hObject);
  // Covers pixels 1 and 2 each way, so (1, 1) turns red and (3, 3) is left alone.
  dc.FillSolidRect(1, 1, 2, 2, RGB(255, 0, 0));
  EXPECT_EQ(dc.GetPixel(1, 1), RGB(255, 0, 0));
  EXPECT_EQ(dc.GetPixel(3, 3), RGB(0, 0, 0));
  EXPECT_EQ(dc.SetBkMode(TRANSPARENT), OPAQUE);
  CPoint prev = dc.SetViewportOrg(2, 0);
  EXPECT_EQ(prev.x, 0);
  EXPECT_EQ(dc.GetViewportOrg().x, 2);
  // Puts the origin back, or the drawing below would land two pixels to the right.
  dc.SetViewportOrg(0, 0);

  CRgn clip;
  clip.CreateRectRgn(0, 0, 1, 1);
  // The clip holds pixel (0, 0) alone, so the blue fill of the whole bitmap changes just that one
  // and (1, 1) stays red.
  dc.SelectClipRgn(&clip);
  dc.FillSolidRect(0, 0, 8, 4, RGB(0, 0, 255));
  EXPECT_EQ(dc.GetPixel(0, 0), RGB(0, 0, 255));
  EXPECT_EQ(dc.GetPixel(1, 1), RGB(255, 0, 0));
  dc.SelectClipRgn(nullptr);

  CDC other;
  other.CreateCompatibleDC(&dc);
  CBitmap dst;
  dst.CreateCompatibleBitmap(&dc, 8, 4);
  CBitmap* otherOld = other.SelectObject(&dst);
  EXPECT_TRUE(other.BitBlt(0, 0, 8, 4, &dc, 0, 0, SRCCOPY));
  EXPECT_EQ(other.GetPixel(1, 1), RGB(255, 0, 0));
  // dst is declared after other and so destroyed before it; it must be out of the DC by then.
  other.SelectObject(otherOld);

  EXPECT_EQ(dc.SelectObject(old), CBitmap::FromHandle(bmp)) << "the previous bitmap comes back";
  EXPECT_TRUE(bmp.DeleteObject()) << "deletable once no DC holds it";
}

TEST(AfxGdi, SelectObjectAnswersTheProgramsOwnObjects) {
  CDC dc;
  ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
  EXPECT_EQ(CDC::FromHandle(dc.GetSafeHdc()), &dc);
  CPen thin(PS_SOLID, 1, RGB(1, 1, 1)), wide(PS_DASH, 3, RGB(2, 2, 2));
  CPen* stock = dc.SelectObject(&thin);
  ASSERT_NE(stock, nullptr);
  // BLACK_PEN is the default pen of a new DC, and no CPen here is attached to it.
  EXPECT_EQ(stock->m_hObject, GetStockObject(BLACK_PEN)) << "a wrapper of the stock pen";
  EXPECT_EQ(dc.SelectObject(&wide), &thin);
  EXPECT_EQ(dc.GetCurrentPen(), &wide);
  LOGPEN lp{};
  EXPECT_EQ(wide.GetLogPen(&lp), static_cast<int>(sizeof lp));
  EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_DASH));
  // The pointer in stock is still good after the other selections, because temporary wrappers stay
  // in the thread's map.
  EXPECT_EQ(dc.SelectObject(stock), &wide);
  EXPECT_EQ(CPen::FromHandle(thin), &thin);

  // A detached handle is no longer the object's; FromHandle wraps it anew.
  HGDIOBJ h = thin.Detach();
  // Detach erased the map entry, so the lookup falls through to a temporary wrapper, which leaves
  // deleting h to the test.
  CPen* temp = CPen::FromHandle(static_cast<HPEN>(h));
  EXPECT_NE(temp, &thin);
  EXPECT_EQ(temp->m_hObject, h);
  EXPECT_TRUE(::DeleteObject(h));

  CGdiObject stockBrush;
  EXPECT_TRUE(stockBrush.CreateStockObject(NULL_BRUSH));
  EXPECT_EQ(stockBrush.GetObjectType(), static_cast<UINT>(OBJ_BRUSH));
  // The map finds stockBrush for this handle, but the cast from a plain CGdiObject to CBrush
  // fails, so a temporary CBrush is answered.
  EXPECT_NE(CBrush::FromHandle(static_cast<HBRUSH>(stockBrush.m_hObject)), nullptr)
      << "a handle held by an object of another class still gets a wrapper of the asked class";

  {
    // The screen's DCs, released with their objects.
    CWindowDC screen(nullptr);
    CClientDC client(nullptr);
    ASSERT_NE(screen.GetSafeHdc(), nullptr);
    ASSERT_NE(client.GetSafeHdc(), nullptr);
    EXPECT_EQ(CDC::FromHandle(screen.GetSafeHdc()), &screen);
    EXPECT_GT(screen.GetTextExtent(u"x", 1).cx, 0) << "measuring on a screen DC works";
  }

  HDC raw = CreateCompatibleDC(nullptr);
  CDC* wrapped = CDC::FromHandle(raw);
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(wrapped->GetSafeHdc(), raw);
  {
    CDC attached;
    // The temporary wrapper made above does not block this: attached objects have their own map,
    // which FromHandle searches first.
    EXPECT_TRUE(attached.Attach(raw));
    EXPECT_EQ(CDC::FromHandle(raw), &attached);
  }
  EXPECT_NE(CDC::FromHandle(raw), nullptr) << "the attached object is gone; the handle is wrapped again";
  EXPECT_EQ(GetObjectType(raw), static_cast<DWORD>(OBJ_MEMDC)) << "an attached DC outlives its object";
  DeleteDC(raw);
}

// Draws into an off-screen DC and copies the result to the target, as a flicker-free
// paint does.
TEST(AfxGdi, OffScreenPaintWithShapesAndText) {
  CDC target;
  ASSERT_TRUE(target.CreateCompatibleDC(nullptr));
  CBitmap surface;
  ASSERT_TRUE(surface.CreateCompatibleBitmap(&target, 20, 12));
  CBitmap* targetOld = target.SelectObject(&surface);
  target.FillSolidRect(0, 0, 20, 12, RGB(255, 255, 255));
  {
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(&target));
    CBitmap bmp;
    ASSERT_TRUE(bmp.CreateCompatibleBitmap(&target, 10, 8));
    CBitmap* old = mem.SelectObject(&bmp);
    mem.SetBkMode(TRANSPARENT);
    CRect r(0, 0, 10, 8);
    mem.FillSolidRect(&r, RGB(255, 255, 0));
    CBrush black(RGB(0, 0, 0));
    // The frame is one pixel wide and lies inside r, so (0, 0) turns black and (1, 1) keeps the
    // yellow fill.
    mem.FrameRect(&r, &black);
    CGdiObject* oldBrush = mem.SelectStockObject(BLACK_BRUSH);
    // With no pen the triangle is brush fill alone, without an outline.
    CGdiObject* oldPen = mem.SelectStockObject(NULL_PEN);
    const POINT tri[] = {{3, 2}, {7, 2}, {5, 6}};
    EXPECT_TRUE(mem.Polygon(tri, 3));
    mem.SelectObject(oldBrush);
    mem.SelectObject(oldPen);
    CPen red(PS_SOLID, 1, RGB(255, 0, 0));
    CPen* prevPen = mem.SelectObject(&red);
    // The answer is the position before the move, which is (0, 0) in a new DC.
    EXPECT_EQ(mem.MoveTo(1, 6).x, 0);
    EXPECT_TRUE(mem.LineTo(4, 6));
    EXPECT_EQ(mem.GetCurrentPosition().x, 4);
    mem.SelectObject(prevPen);
    // Shifts everything by (5, 2): pixel (0, 0) of mem lands on (5, 2) of target, and x = 4 stays
    // white just left of the copy.
    EXPECT_TRUE(target.BitBlt(5, 2, 10, 8, &mem, 0, 0, SRCCOPY));
    mem.SelectObject(old);
  }
  EXPECT_EQ(target.GetPixel(4, 2), RGB(255, 255, 255));
  EXPECT_EQ(target.GetPixel(5, 2), RGB(0, 0, 0)) << "frame";
  EXPECT_EQ(target.GetPixel(6, 3), RGB(255, 255, 0)) << "fill";
  EXPECT_EQ(target.GetPixel(5 + 4, 2 + 3), RGB(0, 0, 0)) << "triangle";
  EXPECT_EQ(target.GetPixel(5 + 1, 2 + 6), RGB(255, 0, 0)) << "line";
  EXPECT_EQ(target.GetPixel(5 + 4, 2 + 6), RGB(255, 255, 0)) << "the line leaves out its last point";

  CSize shorter = target.GetTextExtent(u"ab", 2), longer = target.GetTextExtent(u"abcd", 4);
  EXPECT_GT(longer.cx, shorter.cx);
  TEXTMETRICW tm{};
  EXPECT_TRUE(target.GetTextMetrics(&tm));
  EXPECT_EQ(tm.tmHeight, shorter.cy);
  CRect calc(0, 0, 0, 0);
  // DT_CALCRECT draws nothing; it stores the text's size in calc and answers the height.
  EXPECT_EQ(target.DrawText(u"ab", 2, &calc, DT_CALCRECT | DT_SINGLELINE), shorter.cy);
  EXPECT_EQ(calc.Width(), shorter.cx);
  target.SelectObject(targetOld);
}

TEST(AfxGdi, RegionsAndClips) {
  CRgn round, copy, box, frame;
  ASSERT_TRUE(round.CreateEllipticRgn(0, 0, 8, 8));
  ASSERT_TRUE(copy.CreateRectRgn(0, 0, 0, 0));
  EXPECT_EQ(copy.CopyRgn(&round), COMPLEXREGION);
  EXPECT_TRUE(copy.EqualRgn(&round));
  // The ellipse now spans x 10 to 18 around (14, 4), so the pixel at (12, 3) is inside it and the
  // one at (10, 0) is cut off by the curve.
  EXPECT_EQ(copy.OffsetRgn(CPoint(10, 0)), COMPLEXREGION);
  EXPECT_FALSE(copy.EqualRgn(&round));
  CRect inside(12, 3, 13, 4), corner(10, 0, 11, 1);
  EXPECT_TRUE(copy.RectInRegion(&inside));
  EXPECT_FALSE(copy.RectInRegion(&corner)) << "the corner of the box is outside the ellipse";
  // The slanted side runs along x + y = 4: (1, 1) sums to 2 and is inside, (3, 3) sums to 6 and is
  // outside.
  const POINT tri[] = {{0, 0}, {4, 0}, {0, 4}};
  ASSERT_TRUE(frame.CreatePolygonRgn(tri, 3, ALTERNATE));
  EXPECT_TRUE(frame.PtInRegion(1, 1));
  EXPECT_FALSE(frame.PtInRegion(3, 3));

  CDC dc;
  ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
  CBitmap bmp;
  ASSERT_TRUE(bmp.CreateCompatibleBitmap(&dc, 8, 8));
  CBitmap* old = dc.SelectObject(&bmp);
  ASSERT_TRUE(box.CreateRectRgn(0, 0, 4, 8));
  EXPECT_EQ(dc.SelectClipRgn(&box, RGN_COPY), SIMPLEREGION);
  // Taking a 2 by 2 corner out of the 4 by 8 box leaves an L shape, which is no longer one
  // rectangle.
  EXPECT_EQ(dc.ExcludeClipRect(0, 0, 2, 2), COMPLEXREGION);
  CBrush blue(RGB(0, 0, 255));
  // Paints where round and the clip overlap: (3, 4) is in both, (5, 4) is right of the box, and
  // (1, 1) is in the excluded corner.
  EXPECT_TRUE(dc.FillRgn(&round, &blue));
  EXPECT_EQ(dc.GetPixel(3, 4), RGB(0, 0, 255));
  EXPECT_EQ(dc.GetPixel(5, 4), RGB(0, 0, 0)) << "clipped away";
  EXPECT_EQ(dc.GetPixel(1, 1), RGB(0, 0, 0)) << "excluded";
  EXPECT_EQ(dc.SelectClipRgn(nullptr), SIMPLEREGION);
  CBrush white(RGB(255, 255, 255));
  // The box covers x 0 to 3 and the frame lies inside its edge, so column 3 turns white and (2, 4)
  // keeps its blue.
  EXPECT_TRUE(dc.FrameRgn(&box, &white, 1, 1));
  EXPECT_EQ(dc.GetPixel(3, 4), RGB(255, 255, 255));
  EXPECT_EQ(dc.GetPixel(2, 4), RGB(0, 0, 255));
  dc.SelectObject(old);
}

}  // namespace
