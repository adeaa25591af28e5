#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "MarkupTestSupport.h"
#include "XmlObject.h"

namespace {

TEST(XmlObjectTest, NodeOperations) {
  IXmlObject* root = NewNode(u"Root", nullptr);
  IXmlObject* a = NewNode(u"A", root);
  IXmlObject* b = NewNode(u"B", a);
  IXmlObject* c = NewNode(u"C", b);
  EXPECT_EQ(root->GetDepth(), 0);
  EXPECT_EQ(c->GetDepth(), 3);
  EXPECT_EQ(c->GetParent(), b);
  EXPECT_EQ(root->GetChildCount(), 1);
  EXPECT_EQ(root->GetChild(0), a);
  EXPECT_THROW(root->GetChild(1), std::out_of_range);
  EXPECT_THROW(root->GetChild(-1), std::out_of_range);

  // SetName sets the parent link only; AddChild leaves it alone.
  IXmlObject* loose = NewNode(u"Loose", nullptr);
  a->AddChild(loose);
  EXPECT_EQ(loose->GetParent(), nullptr);
  EXPECT_EQ(loose->GetDepth(), 0);

  std::u16string name = u"keep";
  std::u16string value = u"keep";
  EXPECT_EQ(a->GetAttributeAt(name, value, 0), 0);
  EXPECT_EQ(name, u"keep");
  EXPECT_EQ(value, u"keep");

  EXPECT_EQ(a->SetAttribute(u"Name", u"1"), 1);
  EXPECT_EQ(a->SetAttribute(u"Other", u"2"), 1);
  EXPECT_EQ(a->SetAttribute(u"Name", u"3"), 1);  // replaced in place
  ASSERT_EQ(a->GetAttributeCount(), 2);
  EXPECT_EQ(a->GetAttributeAt(name, value, 0), 1);
  EXPECT_EQ(name, u"Name");
  EXPECT_EQ(value, u"3");
  EXPECT_EQ(a->GetAttributeAt(name, value, 2), 0);
  EXPECT_EQ(a->GetAttributeAt(name, value, -1), 0);

  value = u"keep";
  EXPECT_EQ(a->GetAttribute(u"name", value), 0);
  EXPECT_EQ(a->GetAttribute(u"Nam", value), 0);
  EXPECT_EQ(value, u"keep");
  EXPECT_EQ(a->GetAttribute(u"Other", value), 1);
  EXPECT_EQ(value, u"2");

  EXPECT_EQ(a->SetText(u"t"), 1);
  EXPECT_EQ(a->SetText(nullptr), 0);
  EXPECT_EQ(a->GetText(), u"t");
  EXPECT_EQ(a->EndElement(), 0);

  EXPECT_EQ(root->Release(), 1);  // frees the whole tree (checked by the sanitizer builds)
}

}  // namespace
