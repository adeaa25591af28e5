// The shape in a skin dialog, checked by pixels: outlines, solid fills, the banded
// gradient in both directions, the triangle's corners, and the stop rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <string>
#include <vector>

#include "ContainerFixture.h"
#include "SkinShape.h"

using skin_test::ContainerFixture;
using skin_test::Near;
using skin_test::TestDialog;

namespace {

class ShapeTest : public ContainerFixture {
 protected:
  // A shape of w x h at (20, 20) of a 200 x 150 dialog.
  CxSkinShape* OpenShape(int w, int h, std::function<void(CxSkinShape*)> configure) {
    CxSkinShape* shape = nullptr;
    OpenWith(200, 150, [&](TestDialog* d) {
      shape = Place(new CxSkinShape, d, 20, 20, w, h);
      configure(shape);
      shape->Create();
    });
    back_ = Shown(dialog_, 2, 2);
    return shape;
  }
  uint32_t On(int x, int y) { return Shown(dialog_, 20 + x, 20 + y); }
  uint32_t back_ = 0;
};

TEST_F(ShapeTest, WithoutAColourNothingShows) {
  OpenShape(60, 40, [](CxSkinShape*) {});
  EXPECT_EQ(On(30, 20), back_);
}

TEST_F(ShapeTest, SolidFillsFollowTheShapeType) {
  CxSkinShape* shape = OpenShape(102, 52, [](CxSkinShape* s) { s->SetColor(0xFF00A000); });
  EXPECT_TRUE(Near(On(2, 2), 0xFF00A000, 0));  // the rectangle reaches its corner
  shape->SetShapeType(kShapeEllipse);
  shape->Redraw(1);
  Pump();
  EXPECT_EQ(On(2, 2), back_);
  EXPECT_TRUE(Near(On(50, 25), 0xFF00A000, 0));
}

TEST_F(ShapeTest, TriangleOutlineRunsThroughApexAndBaseCorners) {
  OpenShape(101, 51, [](CxSkinShape* s) {
    s->SetShapeType(kShapeTriangle);
    s->SetFillType(0);
    s->SetColor(0xFFFF0000);
  });
  // w = 99, h = 49: (49, 0), (99, 49), (0, 49).
  for (POINT p : {POINT{49, 0}, POINT{98, 49}, POINT{1, 49}, POINT{74, 24}, POINT{24, 24}, POINT{50, 49}})
    EXPECT_GT(skin_test::Red(On(p.x, p.y)), skin_test::Red(back_) + 40) << p.x << "," << p.y;
  EXPECT_EQ(On(49, 30), back_);  // inside: outline only
  EXPECT_EQ(On(5, 5), back_);    // outside, left of the apex
}

TEST_F(ShapeTest, GradientBandsRunFromStopToStopVerticallyOrHorizontally) {
  auto stops = [](CxSkinShape* s) {
    s->SetFillType(kFillGradient);
    s->AddGradientStop(0, 0xFFFF0000);
    s->AddGradientStop(0.5, 0xFF00FF00);
    s->AddGradientStop(1, 0xFF0000FF);
  };
  CxSkinShape* shape = OpenShape(102, 102, [&](CxSkinShape* s) {
    stops(s);
    s->SetGradientStartPoint(0.5, 0);
    s->SetGradientEndPoint(0.5, 1);
  });
  EXPECT_TRUE(shape->IsVerticalGradient());
  EXPECT_TRUE(Near(On(50, 0), 0xFFFF0000, 12));
  EXPECT_TRUE(Near(On(50, 50), 0xFF00FF00, 12));
  EXPECT_TRUE(Near(On(50, 99), 0xFF0000FF, 12));
  const uint32_t quarter = On(50, 25);
  EXPECT_NEAR(skin_test::Red(quarter), 128, 16);
  EXPECT_NEAR(skin_test::Green(quarter), 128, 16);
  EXPECT_EQ(On(5, 25), On(95, 25));  // one colour across a row

  shape->SetGradientStartPoint(0, 0.5);
  shape->SetGradientEndPoint(1, 0.5);
  EXPECT_FALSE(shape->IsVerticalGradient());
  shape->Redraw(1);
  Pump();
  EXPECT_TRUE(Near(On(0, 50), 0xFFFF0000, 12));
  EXPECT_TRUE(Near(On(99, 50), 0xFF0000FF, 12));
  EXPECT_EQ(On(25, 5), On(25, 95));
}

TEST(ShapeStopsTest, StopsRiseStrictlyAndTheOffsetSlidesOnlyThreeStops) {
  CxSkinShape shape;
  EXPECT_EQ(shape.AddGradientStop(0, 0xFF000000), 1);
  EXPECT_EQ(shape.AddGradientStop(0.5, 0xFF000000), 1);
  EXPECT_EQ(shape.AddGradientStop(0.5, 0xFF000000), 0);
  EXPECT_EQ(shape.AddGradientStop(0.3, 0xFF000000), 0);
  ASSERT_EQ(shape.GetStops().size(), 2u);
  shape.SetGradientOffset(0.3);
  EXPECT_EQ(shape.GetStops()[1]->offset, 0.5);  // two stops: unchanged
  shape.AddGradientStop(1, 0xFF000000);
  struct Case {
    double x, first, second, third;
  };
  for (const Case& c : {Case{0.3, 0, 0.3, 0.7}, Case{0.9, 0.5, 0.9, 1}, Case{0.5, 0.1, 0.5, 0.9}}) {
    shape.SetGradientOffset(c.x);
    EXPECT_NEAR(shape.GetStops()[0]->offset, c.first, 1e-9) << c.x;
    EXPECT_NEAR(shape.GetStops()[1]->offset, c.second, 1e-9) << c.x;
    EXPECT_NEAR(shape.GetStops()[2]->offset, c.third, 1e-9) << c.x;
  }
  // Points are fractions of the size at the time: before a width, x is 0.
  EXPECT_EQ(shape.SetGradientStartPoint(0.5, 0.5), 0);
  EXPECT_EQ(shape.GetGradientStart().x, 0);
  shape.SetWidth(100);
  shape.SetHeight(60);
  EXPECT_EQ(shape.SetGradientEndPoint(0.5, 1), 60);
  EXPECT_EQ(shape.GetGradientEnd().x, 50);
  // A point that is not a finite number is refused; a far-off one stops at the range.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(shape.SetGradientEndPoint(inf, 0.5), 60);
  EXPECT_EQ(shape.SetGradientEndPoint(0.5, std::nan("")), 60);
  EXPECT_EQ(shape.GetGradientEnd().x, 50);
  shape.SetGradientStartPoint(1e300, -1e300);
  EXPECT_EQ(shape.GetGradientStart().x, 1000000000);
  EXPECT_EQ(shape.GetGradientStart().y, -1000000000);
}

}  // namespace
