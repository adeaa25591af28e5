#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "MarkupTestSupport.h"
#include "XmlObject.h"
#include "XmlReader.h"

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

// Nodes made while a scope is open share its arena, which outlives the scope until
// the last of them is released; nodes made outside use the heap, and the two kinds
// mix in one tree. (The sanitizer builds check that nothing is freed twice or early.)
TEST(XmlObjectTest, ArenaNodesOutliveTheirScopeAndMixWithHeapNodes) {
  EXPECT_EQ(XmlNodeArena::Current(), nullptr);
  const std::u16string longName(300, u'n');
  IXmlObject* root = nullptr;
  IXmlObject* child = nullptr;
  {
    XmlNodeArena::Scope outer;
    XmlNodeArena* arena = XmlNodeArena::Current();
    ASSERT_NE(arena, nullptr);
    {
      XmlNodeArena::Scope inner(1 << 20);
      EXPECT_NE(XmlNodeArena::Current(), arena);
      child = NewNode(longName.c_str(), nullptr);
    }
    EXPECT_EQ(XmlNodeArena::Current(), arena);
    root = NewNode(u"Root", nullptr);
    root->AddChild(child);
    root->SetAttribute(u"a", u"first value, longer than a short string");
  }
  EXPECT_EQ(XmlNodeArena::Current(), nullptr);

  IXmlObject* added = NewNode(u"Added", root);  // from the heap
  added->SetText(u"heap text that does not fit a short string");
  root->SetAttribute(u"a", u"replaced");
  child->SetAttribute(longName.c_str(), longName.c_str());
  EXPECT_EQ(child->GetName(), longName);
  std::u16string value;
  EXPECT_EQ(child->GetAttribute(longName.c_str(), value), 1);
  EXPECT_EQ(value, longName);
  EXPECT_EQ(root->GetAttribute(u"a", value), 1);
  EXPECT_EQ(value, u"replaced");
  ASSERT_EQ(root->GetChildCount(), 2);
  EXPECT_EQ(root->GetChild(1)->GetText(), u"heap text that does not fit a short string");
  EXPECT_EQ(root->Release(), 1);

  // A node whose arena is gone with its siblings keeps its own.
  IXmlObject* survivor = nullptr;
  {
    XmlNodeArena::Scope scope;
    IXmlObject* other = NewNode(u"Other", nullptr);
    survivor = NewNode(u"Survivor", nullptr);
    other->Release();
  }
  survivor->SetText(longName.c_str());
  EXPECT_EQ(survivor->GetText(), longName);
  // A value written back again and again, shorter and longer, reads back each time.
  IXmlObject* onHeap = NewNode(u"OnHeap", nullptr);
  for (IXmlObject* node : {survivor, onHeap}) {
    for (const std::u16string& text : {std::u16string(u"short"), longName + u"!", std::u16string(), longName}) {
      node->SetText(text.c_str());
      node->SetAttribute(u"v", text.c_str());
      EXPECT_EQ(node->GetText(), text);
      std::u16string value;
      EXPECT_EQ(node->GetAttribute(u"v", value), 1);
      EXPECT_EQ(value, text);
    }
  }
  onHeap->Release();
  survivor->Release();
}

// The pairs of a tag set at once read as SetAttribute one after another would leave
// them: a name met again replaces the value in its first place, on a node that has
// pairs already too. A node outside any arena copies the strings and keeps them when
// the document goes.
TEST(XmlObjectTest, PairsOfATagSetAtOnce) {
  const std::string bytes = "<a Name=\"n\" v=\"x &amp; y\" =\"empty name\" w=\"\" v=\"again\" Keep=\"k\"/>";
  XmlDocument doc;
  ASSERT_TRUE(XmlLoadBuffer(doc, bytes.data(), bytes.size()));
  UINT32 count = 0;
  const XmlAttributeRecord* pairs = XmlAttributes(XmlGetRoot(doc), &count);
  ASSERT_EQ(count, 6u);

  IXmlObject* fresh = NewNode(u"Fresh", nullptr);
  IXmlObject* filled = NewNode(u"Filled", nullptr);
  filled->SetAttribute(u"Keep", u"old");
  filled->SetAttribute(u"First", u"1");
  EXPECT_EQ(fresh->SetAttributes(doc.text.get(), pairs, count), 1);
  EXPECT_EQ(filled->SetAttributes(doc.text.get(), pairs, count), 1);
  XmlFreeDocument(doc);

  const std::vector<std::pair<std::u16string, std::u16string>> tag = {
      {u"Name", u"n"}, {u"v", u"again"}, {u"", u"empty name"}, {u"w", u""}};
  auto expectPairs = [](IXmlObject* node, const std::vector<std::pair<std::u16string, std::u16string>>& expected) {
    ASSERT_EQ(node->GetAttributeCount(), static_cast<int>(expected.size()));
    std::u16string name, value;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(node->GetAttributeAt(name, value, static_cast<int>(i)), 1);
      EXPECT_EQ(name, expected[i].first);
      EXPECT_EQ(value, expected[i].second);
    }
  };
  std::vector<std::pair<std::u16string, std::u16string>> alone = tag;
  alone.emplace_back(u"Keep", u"k");
  expectPairs(fresh, alone);
  std::vector<std::pair<std::u16string, std::u16string>> after = {{u"Keep", u"k"}, {u"First", u"1"}};
  after.insert(after.end(), tag.begin(), tag.end());
  expectPairs(filled, after);
  fresh->Release();
  filled->Release();
}

}  // namespace
