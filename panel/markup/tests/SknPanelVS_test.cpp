// The PanelVS element: its 29 names read back from the panel, names that only look
// like them, and panels loaded through the controller into a tree (images read at
// creation, a speaker image that is missing skipped, a missing room picture ending
// the load of the file).
#include "SknPanelVS.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BaseObj.h"
#include "PanelVirtualSpeaker.h"
#include "SkinControlsException.h"
#include "SknController.h"
#include "SknTestSupport.h"
#include "platform/gdi_test.h"
#include "platform/gdiplus_test.h"

namespace {

using skn_test::FakeShell;
using skn_test::Wide;
namespace gt = platform::win32::gdi::test;

// Keeps one byte per character, which suits the plain ASCII names and messages it prints; other
// characters would come out garbled.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Counts panels at any depth below the element by recursion. The element itself is not counted.
int PanelsBelow(CLayerWnd* element) {
  int count = 0;
  for (int i = 0; i < element->GetChildCount(); ++i) {
    CLayerWnd* child = element->GetChild(i);
    count += (dynamic_cast<CPanelVirtualSpeaker*>(child) != nullptr) + PanelsBelow(child);
  }
  return count;
}

// Keeps a created root control with an element wrapped around it, to which Load attaches what it
// reads. The loaded panels belong to the control tree below root_, not to the test.
class SknPanelVSTest : public platform::gdiplus::test::GdiplusFixture {
 protected:
  void SetUp() override {
    // Runs first, because the files below are written to the drive the base fixture provides.
    GdiplusFixture::SetUp();
    shell_.skinFolder = u"C:\\";
    shell_.translations[u"ml_sub"] = u"Subwoofer";
    // These are the pictures that exist; "gone.png" is left out on purpose and serves as the
    // missing one.
    for (const char* name : {"room.png", "room-off.png", "speaker.png", "speaker-off.png", "head.png"}) Png(name);
    WriteFile("DesignDictResource.skn", "<ResourceDictionary><Control/></ResourceDictionary>");
    root_.Create(RECT{0, 0, 400, 300}, nullptr, 1);
    parent_ = CSknObject::Wrap(&root_);
  }
  // The order matters: the controller and the wrapper go first, then the panels below root_ with
  // the images they hold, and the base fixture last, since GDI+ objects must be gone before GDI+
  // shuts down.
  void TearDown() override {
    if (controller_ != nullptr) controller_->Release();
    parent_->Release();
    root_.DestroyChildren();
    GdiplusFixture::TearDown();
  }
  // Writes a 16 by 16 picture of opaque grey. A failed assertion leaves this helper only, not the
  // SetUp that called it.
  void Png(const std::string& name) {
    std::vector<uint32_t> pixels(16 * 16, 0xFF808080);
    ASSERT_TRUE(gt::SavePng(Drive() / name, pixels, 16, 16, false));
  }
  // Writes the markup over the same page file and loads it below parent_. The result is null when
  // the load fails, but also when the top element is not a panel, such as a Canvas, so LastError
  // is needed to tell the two apart.
  CPanelVirtualSpeaker* Load(const std::string& markup) {
    // Made on first use and kept until TearDown, so a test can read LastError after the load.
    if (controller_ == nullptr) controller_ = CSknController::Create();
    const std::u16string path = WriteFile("Page.skn", markup);
    const RECT placement{0, 0, 300, 200};
    return dynamic_cast<CPanelVirtualSpeaker*>(controller_->LoadFile(path.c_str(), parent_, &placement));
  }

  class Root : public CxSkinCtrl {};
  // Declared before root_ and therefore destroyed after it.
  FakeShell shell_;
  Root root_;
  CSknObject* parent_ = nullptr;
  CSknController* controller_ = nullptr;
};

// Two background names plus three names for each of nine positions make 29. The positions use the
// indexes 0 to 7 for the speakers and 100 for the head.
TEST_F(SknPanelVSTest, TheTwentyNineNamesReachThePanel) {
  struct Position {
    const char16_t* word;
    int index;
  } positions[] = {{u"C", 0},  {u"L", 1},  {u"Lb", 2}, {u"Ls", 3},    {u"R", 4},
                   {u"Rb", 5}, {u"Rs", 6}, {u"Sw", 7}, {u"Head", 100}};
  CSknObject* element = NewSknPanelVS();
  ASSERT_NE(element, nullptr);
  auto* panel = dynamic_cast<CPanelVirtualSpeaker*>(element->GetSkinObject());
  ASSERT_NE(panel, nullptr);

  int taken = 0;
  taken += element->SetAttribute(u"Image.Bg", u"room.png");
  taken += element->SetAttribute(u"Image.Bg.Disable", u"room-off.png");
  // The background is read as soon as the attribute is set, so its file has to exist. The position
  // images below merely record a path: "Lb.png" becomes "C:\Lb.png" although no such file was
  // written.
  EXPECT_NE(panel->GetBackgroundImage(), nullptr);
  EXPECT_NE(panel->GetDisabledBackgroundImage(), nullptr);
  for (const Position& p : positions) {
    SCOPED_TRACE(p.index);
    const std::u16string word(p.word);
    taken += element->SetAttribute((u"Image." + word).c_str(), (word + u".png").c_str());
    taken += element->SetAttribute((u"Image." + word + u".Disable").c_str(), (word + u"-off.png").c_str());
    taken += element->SetAttribute((u"Tooltip." + word).c_str(), (u"tip " + word).c_str());
    EXPECT_EQ(panel->GetImagePath(p.index), u"C:\\" + word + u".png");
    EXPECT_EQ(panel->GetDisabledImagePath(p.index), u"C:\\" + word + u"-off.png");
    EXPECT_EQ(panel->GetTooltip(p.index), u"tip " + word);
  }
  // Each accepted attribute returned 1, so the sum is the number of names taken.
  EXPECT_EQ(taken, 29);
  // Tooltips are translated.
  EXPECT_EQ(element->SetAttribute(u"Tooltip.Sw", u"ml_sub"), 1);
  EXPECT_EQ(panel->GetTooltip(7), u"Subwoofer");
  element->Release();  // the panel never joined a tree and goes with it
}

TEST_F(SknPanelVSTest, NamesThatOnlyLookLikeThePanelsAreNotTaken) {
  CSknObject* element = NewSknPanelVS();
  auto* panel = dynamic_cast<CPanelVirtualSpeaker*>(element->GetSkinObject());
  // The value names a picture that exists, so a refusal is due to the name alone. The list covers
  // wrong case, missing or repeated parts, a trailing space, an index in place of a word, and
  // suffixes that a tooltip or the background does not have.
  for (const char16_t* name :
       {u"Image.Centre", u"Image.", u"Image.Disable", u"Image..Disable", u"Image.c", u"image.C", u"Image.C.disable",
        u"Image.C.Disable.Disable", u"Image.C ", u"Image.Head.Normal", u"Image.Bg.Normal", u"Image.Background",
        u"Tooltip.", u"Tooltip.Head.Disable", u"Tooltip.Bg", u"Tooltip.Subwoofer", u"ToolTip.C", u"Image.100"}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_EQ(element->SetAttribute(name, u"speaker.png"), 0);
  }
  // An empty value takes nothing, not even a known name.
  EXPECT_EQ(element->SetAttribute(u"Image.C", u""), 0);
  EXPECT_EQ(element->SetAttribute(u"Image.Bg", u""), 0);
  // Reads back the nine positions, so a refused name that was stored under some position would
  // still be noticed.
  for (int index : {0, 1, 2, 3, 4, 5, 6, 7, 100}) {
    EXPECT_EQ(panel->GetImagePath(index), u"") << index;
    EXPECT_EQ(panel->GetDisabledImagePath(index), u"") << index;
    EXPECT_EQ(panel->GetTooltip(index), u"") << index;
  }
  EXPECT_EQ(panel->GetBackgroundImage(), nullptr);
  // The common attributes come first.
  EXPECT_EQ(element->SetAttribute(u"Name", u"Room"), 1);
  EXPECT_EQ(panel->GetName(), u"Room");
  element->Release();
}

// Here the images are read from disk, as the load creates the panel. State image 0 is the normal
// picture and 2 the disabled one.
TEST_F(SknPanelVSTest, ALoadedPanelReadsItsImagesWhenCreatedAndSkipsAMissingSpeakerImage) {
  CPanelVirtualSpeaker* panel = Load(
      R"(<PanelVS Name="Room" Left="10" Top="20" Width="200" Height="160" Image.Bg="room.png" Image.Head="head.png" )"
      R"(Image.C="speaker.png" Image.C.Disable="speaker-off.png" Image.L="gone.png" Image.Sw="speaker.png" )"
      R"(Tooltip.Head="You"/>)");
  ASSERT_NE(panel, nullptr) << Narrow(controller_->LastError());
  EXPECT_EQ(panel->GetParent(), &root_);
  EXPECT_EQ(panel->GetName(), u"Room");
  RECT r;
  panel->GetRect(&r);
  EXPECT_EQ(r.left, 10);
  // Top 20 plus height 160.
  EXPECT_EQ(r.bottom, 180);
  // The area is in the panel's own coordinates, 30 in from each edge: 200 - 30 = 170 and 160 - 30
  // = 130.
  EXPECT_EQ(RectText(panel->GetArea()), "30,30,170,130");
  EXPECT_NE(panel->GetHead()->GetStateImage(0), nullptr);
  EXPECT_EQ(panel->GetHead()->GetToolTipText(), u"You");
  EXPECT_NE(panel->GetSpeaker(0)->GetStateImage(0), nullptr);
  EXPECT_NE(panel->GetSpeaker(0)->GetStateImage(2), nullptr);
  EXPECT_EQ(panel->GetSpeaker(1)->GetStateImage(0), nullptr) << "a missing speaker image is skipped";
  // Named after the missing image in the markup, so its picture shows that reading went on.
  EXPECT_NE(panel->GetSpeaker(7)->GetStateImage(0), nullptr);
  // No attribute named this speaker, so it stays without a picture.
  EXPECT_EQ(panel->GetSpeaker(3)->GetStateImage(0), nullptr);
}

// Unlike a speaker image, a background picture that cannot be read stops the whole file. The
// second panel is valid by itself, so its absence shows that the load went no further.
TEST_F(SknPanelVSTest, AMissingRoomPictureEndsTheLoad) {
  for (const char* attribute : {R"(Image.Bg="gone.png")", R"(Image.Bg.Disable="gone.png")"}) {
    SCOPED_TRACE(attribute);
    const std::string markup = std::string(R"(<Canvas Width="300" Height="200"><PanelVS Width="100" Height="100" )") +
                               attribute + R"( Name="First"/><PanelVS Name="Second" Width="100" Height="100"/></Canvas>)";
    EXPECT_EQ(Load(markup), nullptr);
    // Searched for as a part of the error text, and the same wording is expected for the normal
    // and the disabled picture.
    EXPECT_NE(controller_->LastError().find(
                  u"CPanelVirtualSpeaker::SetBarNormalSkin: failed to load skin (C:\\gone.png)!; the load ends here"),
              std::u16string::npos)
        << Narrow(controller_->LastError());
    // Neither panel is in the tree: the first never got created, the second never made.
    EXPECT_EQ(PanelsBelow(&root_), 0);
  }
}

}  // namespace
