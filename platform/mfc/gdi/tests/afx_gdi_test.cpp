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
  EXPECT_EQ(GetObjectType(h), 0u) << "deleted with its wrapper";

  CPen pen(PS_SOLID, 2, RGB(9, 9, 9));
  HGDIOBJ kept = pen.Detach();
  EXPECT_EQ(pen.m_hObject, nullptr);
  EXPECT_NE(GetObjectType(kept), 0u);
  DeleteObject(kept);

  CRgn a, b, c;
  a.CreateRectRgn(0, 0, 10, 10);
  b.CreateRectRgn(5, 5, 20, 20);
  c.CreateRectRgn(0, 0, 0, 0);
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
  CBitmap* old = dc.SelectObject(&bmp);
  ASSERT_NE(old, nullptr);
  EXPECT_NE(old->m_hObject, bmp.m_hObject);
  dc.FillSolidRect(1, 1, 2, 2, RGB(255, 0, 0));
  EXPECT_EQ(dc.GetPixel(1, 1), RGB(255, 0, 0));
  EXPECT_EQ(dc.GetPixel(3, 3), RGB(0, 0, 0));
  EXPECT_EQ(dc.SetBkMode(TRANSPARENT), OPAQUE);
  CPoint prev = dc.SetViewportOrg(2, 0);
  EXPECT_EQ(prev.x, 0);
  EXPECT_EQ(dc.GetViewportOrg().x, 2);
  dc.SetViewportOrg(0, 0);

  CRgn clip;
  clip.CreateRectRgn(0, 0, 1, 1);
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
  other.SelectObject(otherOld);

  EXPECT_EQ(dc.SelectObject(old), CBitmap::FromHandle(bmp)) << "the previous bitmap comes back";
  EXPECT_TRUE(bmp.DeleteObject()) << "deletable once no DC holds it";
}

}  // namespace
