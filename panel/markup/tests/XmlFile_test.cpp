#include <gtest/gtest.h>

#include <string>

#include "MarkupTestSupport.h"
#include "XmlReader.h"
#include "platform/testing.h"

namespace {

std::string Message(const XmlDocument& doc) {
  LPCWSTR context = nullptr;
  const std::u16string m = XmlGetError(doc, &context);
  EXPECT_EQ(std::u16string(context), u"");  // file-level errors carry no context
  return std::string(m.begin(), m.end());
}

// A well-formed file of exactly `size` bytes.
std::string FileOfSize(std::size_t size) {
  const std::string head = "<a>";
  const std::string tail = "</a>";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(XmlFileTest, SizeLimits) {
  platform::testing::ScratchFolder folder;
  XmlDocument doc;

  ASSERT_TRUE(XmlLoadFile(doc, WidePath(folder.Write("limit.xml", FileOfSize(kXmlMaxFileSize))).c_str()));
  EXPECT_EQ(std::u16string(XmlGetText(XmlGetRoot(doc))).size(), kXmlMaxFileSize - 7);
  EXPECT_EQ(doc.filePath, WidePath(folder / "limit.xml"));

  EXPECT_FALSE(XmlLoadFile(doc, WidePath(folder.Write("over.xml", FileOfSize(kXmlMaxFileSize + 1))).c_str()));
  EXPECT_EQ(Message(doc), "File too large");
  EXPECT_FALSE(XmlGetRoot(doc));

  EXPECT_FALSE(XmlLoadFile(doc, WidePath(folder.Write("empty.xml", "")).c_str()));
  EXPECT_EQ(Message(doc), "File is empty");

  EXPECT_FALSE(XmlLoadFile(doc, WidePath(folder / "missing.xml").c_str()));
  EXPECT_EQ(Message(doc), "Error opening file");
}

TEST(XmlFileTest, ByteOrderMarkOnlyIsAnEmptyDocument) {
  platform::testing::ScratchFolder folder;
  XmlDocument doc;
  ASSERT_TRUE(XmlLoadFile(doc, WidePath(folder.Write("bom.xml", "\xEF\xBB\xBF")).c_str()));
  EXPECT_FALSE(XmlGetRoot(doc));
  ASSERT_TRUE(XmlLoadFile(doc, WidePath(folder.Write("decl.xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n")).c_str()));
  EXPECT_FALSE(XmlGetRoot(doc));
}

TEST(XmlFileTest, ParseFailureForgetsThePath) {
  platform::testing::ScratchFolder folder;
  XmlDocument doc;
  EXPECT_FALSE(XmlLoadFile(doc, WidePath(folder.Write("bad.xml", "<a><b></a>")).c_str()));
  EXPECT_EQ(doc.filePath, u"");
  LPCWSTR context = nullptr;
  EXPECT_EQ(std::u16string(XmlGetError(doc, &context)), u"Unmatched closing tag");
  EXPECT_EQ(std::u16string(context), u"a>");
}

}  // namespace
