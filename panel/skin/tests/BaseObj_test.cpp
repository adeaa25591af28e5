// The image-set element: paths that count as none, the state fallback, the content
// image's placement, the grey and never-hit disabled state, load failures, and its
// one tooltip tool; drawn into a GDI+ bitmap and read back by pixels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BaseObj.h"
#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinTestRoot.h"
#include "SkinToolTip.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"

using skin_test::RecordingElement;
using skin_test::RectText;
using skin_test::TestRoot;

namespace {

// The base class's SetUp runs before the files and GDI+ objects are made, and its TearDown after
// they are freed. Each test draws into its own 100 x 100 bitmap, where a pixel that nothing has
// touched reads as 0, fully transparent; the tests use that to prove that nothing was drawn.
class BaseObjTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    GdiplusFixture::SetUp();
    Image("red.png", 20, 10, 0xFFFF0000);
    Image("green.png", 20, 10, 0xFF00FF00);
    Image("blue.png", 20, 10, 0xFF0000FF);
    Image("dot.png", 4, 2, 0xFF00FF00);
    ASSERT_EQ(Gdiplus::DllExports::GdipCreateBitmapFromScan0(100, 100, 0, PixelFormat32bppARGB, nullptr, &target_),
              Gdiplus::Ok);
    Gdiplus::DllExports::GdipGetImageGraphicsContext(target_, &graphics_.handle);
  }
  void TearDown() override {
    // The graphics context draws on the bitmap, so it goes first.
    Gdiplus::DllExports::GdipDeleteGraphics(graphics_.handle);
    Gdiplus::DllExports::GdipDisposeImage(target_);
    GdiplusFixture::TearDown();
  }
  // A one-colour image file (BGRA pixels, not premultiplied).
  std::u16string Image(const std::string& name, int w, int h, uint32_t argb) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w * h), argb);
    EXPECT_TRUE(platform::win32::gdi::test::SavePng(Drive() / name, pixels, w, h, false));
    return WindowsPath(name);
  }
  uint32_t Pixel(int x, int y) {
    Gdiplus::ARGB c = 0;
    Gdiplus::DllExports::GdipBitmapGetPixel(target_, x, y, &c);
    return c;
  }
  // Returns the bitmap to transparent 0, so that pixels left by an earlier draw cannot satisfy a
  // later check.
  void Clear() { Gdiplus::DllExports::GdipGraphicsClear(graphics_.handle, 0); }
  static std::u16string P(const char* name) { return WindowsPath(name); }

  Gdiplus::GpBitmap* target_ = nullptr;
  SkinGraphics graphics_;
};

// Both spellings of "no path" make setSkinImages answer 0, and the valid state image passed along
// with them is not kept either.
TEST_F(BaseObjTest, ANormalPathOfNullLeavesItWithoutImages) {
  CBaseObj obj;
  obj.Create(nullptr, 3, POINT{50, 50});
  for (const char16_t* none : {u"Null", u""}) {
    EXPECT_EQ(obj.setSkinImages(none, P("red.png"), u"", u"", u"", POINT{0, 0}), 0);
    EXPECT_EQ(obj.GetStateImage(0), nullptr);
    EXPECT_EQ(obj.GetStateImage(1), nullptr);
  }
  obj.Draw(&graphics_);  // draws nothing
  EXPECT_EQ(Pixel(50, 50), 0u);
}

// The three paths after the normal one fill states 1 to 3, so only state 2 has an image of its own
// here. GetStateImage reports the gap as null; the fallback to the normal image happens in Draw.
TEST_F(BaseObjTest, AMissingStateImageDrawsTheNormalOne) {
  CBaseObj obj;
  obj.Create(nullptr, 1, POINT{50, 50});
  ASSERT_EQ(obj.setSkinImages(P("red.png"), u"Null", P("blue.png"), u"", u"", POINT{0, 0}), 1);
  EXPECT_EQ(obj.GetStateImage(1), nullptr);
  EXPECT_NE(obj.GetStateImage(2), nullptr);
  EXPECT_EQ(obj.GetStateImage(3), nullptr);
  RECT r;
  obj.GetRect(&r);
  EXPECT_EQ(RectText(r), "40,45,60,55");  // centred on (50, 50)
  obj.SetState(1);
  obj.Draw(&graphics_);
  // The image covers x 40 to 59 and y 45 to 54, so the first point lies inside it and the next
  // lies two pixels to its left.
  EXPECT_EQ(Pixel(45, 50), 0xFFFF0000u);
  EXPECT_EQ(Pixel(38, 50), 0u);
}

// An offset of -1 centres the content image on that axis alone: (20 - 4) / 2 = 8 and (10 - 2) / 2
// = 4 are added to the image's corner.
TEST_F(BaseObjTest, ANegativeOffsetCentresTheContentImage) {
  CBaseObj obj;
  obj.Create(nullptr, 1, POINT{50, 50});
  ASSERT_EQ(obj.setSkinImages(P("red.png"), u"", u"", u"", P("dot.png"), POINT{-1, -1}), 1);
  obj.Draw(&graphics_);
  // The 4 x 2 dot sits at (48, 49)..(52, 51) in the 20 x 10 image at (40, 45).
  EXPECT_EQ(Pixel(48, 49), 0xFF00FF00u);
  EXPECT_EQ(Pixel(51, 50), 0xFF00FF00u);
  // These two points lie one pixel beyond the dot's left and right edges, so a dot shifted or
  // widened sideways by a single pixel would fail.
  EXPECT_EQ(Pixel(47, 49), 0xFFFF0000u);
  EXPECT_EQ(Pixel(52, 50), 0xFFFF0000u);

  CBaseObj placed;
  placed.Create(nullptr, 2, POINT{50, 20});
  placed.setSkinImages(P("red.png"), u"", u"", u"", P("dot.png"), POINT{1, -1});
  Clear();
  placed.Draw(&graphics_);
  // The image centred on (50, 20) starts at (40, 15). The offset gives x = 40 + 1 = 41, and
  // centring gives y = 15 + 4 = 19.
  EXPECT_EQ(Pixel(41, 19), 0xFF00FF00u);  // x from the offset, y centred
  EXPECT_EQ(Pixel(40, 19), 0xFFFF0000u);
}

TEST_F(BaseObjTest, StateTwoIsDrawnGreyAndNeverHit) {
  CBaseObj obj;
  obj.Create(nullptr, 1, POINT{50, 50});
  obj.setSkinImages(P("red.png"), u"", u"", u"", P("dot.png"), POINT{-1, -1});
  EXPECT_TRUE(obj.HitTest(POINT{45, 50}));
  // The image starts at x = 40, so this is the first column outside it.
  EXPECT_FALSE(obj.HitTest(POINT{39, 50}));
  obj.SetState(2);
  EXPECT_FALSE(obj.HitTest(POINT{45, 50}));
  obj.Draw(&graphics_);
  // The dot starts at x = 48, so this point shows the normal image alone. It turns translucent,
  // while the content image below keeps full alpha and loses only its colour.
  const uint32_t face = Pixel(42, 50);
  EXPECT_LT(face >> 24, 0xFFu);  // the disabled look is dimmed
  const uint32_t dot = Pixel(49, 50);
  // Grey: equal channels of 0.587 x 255, fully opaque.
  EXPECT_EQ(dot >> 24, 0xFFu);
  const int r = (dot >> 16) & 0xFF, g = (dot >> 8) & 0xFF, b = dot & 0xFF;
  EXPECT_EQ(r, g);
  EXPECT_EQ(g, b);
  // 0.587 x 255 is 149.7; the tolerance leaves room for rounding in the colour conversion.
  EXPECT_NEAR(g, 150, 2);

  // Having images is not enough to be hit: without Create the element refuses the point.
  CBaseObj notCreated;
  notCreated.setSkinImages(P("red.png"), u"", u"", u"", u"", POINT{0, 0});
  EXPECT_FALSE(notCreated.HitTest(POINT{0, 0}));
}

// A negative coordinate is replaced by half the image's size on that axis, here 20 / 2 = 10, while
// the given y of 5 stays. The replacement can only happen once the images are set, because the
// size comes from them.
TEST_F(BaseObjTest, ANegativeCentreTakesTheImagesMiddle) {
  CBaseObj obj;
  obj.Create(nullptr, 1, POINT{-1, 5});
  obj.setSkinImages(P("red.png"), u"", u"", u"", u"", POINT{0, 0});
  EXPECT_EQ(obj.GetCenter().x, 10);
  EXPECT_EQ(obj.GetCenter().y, 5);
  RECT r;
  obj.GetRect(&r);
  EXPECT_EQ(RectText(r), "0,0,20,10");
  // A later move shifts the rectangle at once, without setting the images again: 30 - 10 = 20 and
  // 30 - 5 = 25 give the new corner.
  obj.SetCenter(POINT{30, 30});
  obj.GetRect(&r);
  EXPECT_EQ(RectText(r), "20,25,40,35");
}

// The normal and state images wrap the path in a sentence, and the state's number is part of it; a
// content image that fails gives the bare path as the message. The later cases pass a valid normal
// image so that the failure comes from the image under test.
TEST_F(BaseObjTest, ImagesThatCannotBeLoadedThrowNamingThePath) {
  struct Case {
    const char* label;
    std::u16string normal, image2, content;
    std::u16string message;
  };
  const std::u16string missing = P("missing.png");
  const Case cases[] = {
      {"normal image", missing, u"", u"", u"CBaseObj::setSkinImages: failed to load normal image (" + missing + u")!"},
      {"state image 2", P("red.png"), missing, u"",
       u"CBaseObj::setSkinImages: failed to load image(2) (" + missing + u")!"},
      {"content image", P("red.png"), u"", missing, missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CBaseObj obj;
    obj.Create(nullptr, 1, POINT{50, 50});
    // The exception is thrown by pointer, so it outlives the catch block and can be checked after
    // it; the test then has to free it with Delete.
    CxSkinControlsException* caught = nullptr;
    try {
      obj.setSkinImages(c.normal, u"", c.image2, u"", c.content, POINT{0, 0});
    } catch (CxSkinControlsException* e) {
      caught = e;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(caught->Message(), c.message);
    caught->Delete();
  }
}

// The element reaches the tooltip window through the parent given to Create, although it is not in
// that parent's child list. Setting a text again replaces the record instead of adding a second
// one.
TEST_F(BaseObjTest, OneToolPerObjectReplacedOnSetAndRemovedWithIt) {
  TestRoot root(100, 100, 200, 150);
  CxSkinToolTip* tip = root.CreateToolTip();
  auto* obj = new CBaseObj;
  obj->Create(&root, 1, POINT{50, 50});
  obj->setSkinImages(P("red.png"), u"", u"", u"", u"", POINT{0, 0});
  obj->SetToolTipText(u"");  // nothing
  EXPECT_TRUE(tip->Tools().empty());
  obj->SetToolTipText(u"Front left");
  obj->SetToolTipText(u"Front right");
  ASSERT_EQ(tip->Tools().size(), 1u);
  EXPECT_EQ(tip->Tools()[0]->text, u"Front right");
  EXPECT_EQ(tip->Tools()[0]->element, obj);
  EXPECT_EQ(root.GetChildCount(), 0);  // its owner draws and hit-tests it
  // The record holds a raw pointer to the element, so one left behind would make the tip's next
  // hit test read freed memory.
  delete obj;
  EXPECT_TRUE(tip->Tools().empty());
}

TEST_F(BaseObjTest, InAChildListTheTreeLooksThroughIt) {
  // An image set is a container without children: ChildFromPoint, and so the root's
  // hover tracking and tooltip lookup, continue below it.
  TestRoot root(100, 100, 200, 150);
  std::vector<std::string> log;
  auto* below = new RecordingElement("below", &log);
  below->Create(RECT{0, 0, 100, 100}, &root, 1);
  auto* obj = new CBaseObj;
  obj->Create(&root, 2, POINT{50, 50});
  obj->setSkinImages(P("red.png"), u"", u"", u"", u"", POINT{0, 0});
  // Create does not enter the object in the parent's child list, so the test adds it explicitly,
  // above the recording element.
  root.AddChild(obj);
  // The point lies in both elements, and the lookup passes over the image set on top.
  EXPECT_EQ(root.ChildFromPoint(POINT{45, 50}), below);
  // Presses go to the topmost child it hits: the image set, which routes them nowhere.
  root.OnLButtonDown(0, POINT{45, 50});
  // The recording element also covers this point, so an empty log shows that the press did not
  // fall through to it.
  EXPECT_TRUE(log.empty());
}

}  // namespace
