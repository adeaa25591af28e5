#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MarkupTestSupport.h"
#include "ProfileControl.h"
#include "XmlObject.h"
#include "platform/testing.h"

namespace {

class ControllerListener : public IProfileControllerListener {
 public:
  ~ControllerListener() {
    for (IXmlObject* root : loaded) root->Release();
  }
  void OnLoaded(IXmlObject* root) override { loaded.push_back(root); }
  void OnLoadError(std::u16string message) override { errors.push_back(message); }
  std::vector<IXmlObject*> loaded;
  std::vector<std::u16string> errors;
};

// A node that counts its releases, so that a test can see who freed a tree.
class ReleaseCountingNode : public CXmlObject {
 public:
  explicit ReleaseCountingNode(int* releases) : releases_(releases) {}
  int Release() override {
    ++*releases_;
    return CXmlObject::Release();
  }

 private:
  int* releases_;
};

TEST(ProfileControlTest, ListenerIsReplacedAndTreesAreHandedOver) {
  platform::testing::ScratchFolder folder;
  CProfileControl* control = CProfileControl::GetInstance();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(CProfileControl::GetInstance(), control);

  const std::u16string good = WidePath(folder.Write("good.xml", "<Profile Name=\"Backup\"><Endpoint/></Profile>"));
  const std::u16string bad = WidePath(folder.Write("bad.xml", "<Profile><Endpoint></Profile>"));

  // Without a listener nothing is reported.
  EXPECT_EQ(control->Load(good.c_str()), 1);
  EXPECT_EQ(control->Load(bad.c_str()), 0);

  ControllerListener first;
  ControllerListener second;
  control->SetListener(&first);
  control->SetListener(&second);
  EXPECT_EQ(control->Load(good.c_str()), 1);
  EXPECT_TRUE(first.loaded.empty());
  ASSERT_EQ(second.loaded.size(), 1u);
  EXPECT_EQ(second.loaded[0]->GetChildCount(), 1);

  // A malformed file and a missing one: the path is reported, the reader's own
  // message is not, and no tree is handed over.
  const std::u16string missing = WidePath(folder / "missing.xml");
  EXPECT_EQ(control->Load(bad.c_str()), 0);
  EXPECT_EQ(control->Load(missing.c_str()), 0);
  EXPECT_EQ(second.errors, (std::vector<std::u16string>{u"Fail to load profile file( " + bad + u" )",
                                                         u"Fail to load profile file( " + missing + u" )"}));
  EXPECT_EQ(second.loaded.size(), 1u);
  EXPECT_TRUE(first.errors.empty());

  // Writing through the controller: the caller keeps the tree.
  IXmlObject* root = control->CreateNode();
  ASSERT_NE(root, nullptr);
  root->SetName(u"Profile", nullptr);
  IXmlObject* child = control->CreateNode();
  child->SetName(u"Endpoint", root);
  root->AddChild(child);
  EXPECT_EQ(control->Save(WidePath(folder / "saved.xml").c_str(), root), 1);
  EXPECT_EQ(folder.Read("saved.xml"), "<Profile>\n  <Endpoint />\n</Profile>\n");
  EXPECT_EQ(root->GetChildCount(), 1);
  root->Release();

  control->SetListener(nullptr);
  control->Release();
  CProfileControl* fresh = CProfileControl::GetInstance();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->Load(good.c_str()), 1);  // no listener on a fresh controller
  fresh->Release();
}

// A tree the parser hands over while no listener is set has no owner but the
// controller, which releases it; with a listener the listener owns it.
TEST(ProfileControlTest, TreeWithoutListenerIsReleased) {
  CProfileControl* control = CProfileControl::GetInstance();
  ASSERT_NE(control, nullptr);
  int releases = 0;
  IXmlObject* root = new ReleaseCountingNode(&releases);
  root->AddChild(new ReleaseCountingNode(&releases));
  control->SetListener(nullptr);
  control->OnLoaded(root);
  EXPECT_EQ(releases, 2);

  releases = 0;
  ControllerListener listener;
  control->SetListener(&listener);
  root = new ReleaseCountingNode(&releases);
  control->OnLoaded(root);
  EXPECT_EQ(releases, 0);
  ASSERT_EQ(listener.loaded, (std::vector<IXmlObject*>{root}));
  control->SetListener(nullptr);
  control->Release();
}

}  // namespace
