/*
 * Checks loading XML from disk: the size limits, files that cannot be opened or read, files with
 * nothing but a byte order mark or declaration, and what a parse failure leaves behind. The tests
 * write small files to a scratch folder and pass their paths to XmlLoadFile. Most reuse one
 * document for several loads, so they also show that a failed load drops the earlier content and
 * that a later one can succeed.
 */
#include <gtest/gtest.h>

#include <string>

#include "MarkupTestSupport.h"
#include "XmlReader.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

// XmlGetError returns the message and sets the context through the pointer; the context must be
// set even when empty, as a string is built from it.
std::string Message(const XmlDocument& doc) {
  LPCWSTR context = nullptr;
  const std::u16string m = XmlGetError(doc, &context);
  EXPECT_EQ(std::u16string(context), u"");  // file-level errors carry no context
  return std::string(m.begin(), m.end());
}

// A well-formed file of exactly `size` bytes.
std::string FileOfSize(std::size_t size) {
  // The tags take 3 + 4 = 7 bytes, so size must be at least 7 or the unsigned subtraction would
  // wrap.
  const std::string head = "<a>";
  const std::string tail = "</a>";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(XmlFileTest, SizeLimits) {
  platform::testing::ScratchFolder folder;
  XmlDocument doc;

  // The limit itself is still allowed; one byte more, below, is refused.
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

// A read that fails, once or for good, is reported as such and leaves an empty
// document; the next load of the same file reads it.
TEST(XmlFileTest, FailedReadIsReported) {
  platform::testing::ScratchFolder folder;
  const std::u16string path = WidePath(folder.Write("profile.xml", "<a>text</a>"));
  XmlDocument doc;

  // This failure is used up by the load that follows, whereas the one set by path further down
  // lasts until ClearReadFailures.
  platform::win32::test::FailNextReads(ERROR_READ_FAULT);
  EXPECT_FALSE(XmlLoadFile(doc, path.c_str()));
  EXPECT_EQ(Message(doc), "Could not read file");
  EXPECT_FALSE(XmlGetRoot(doc));

  platform::win32::test::FailReadsOf(path, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(XmlLoadFile(doc, path.c_str()));
  EXPECT_EQ(Message(doc), "Could not read file");
  platform::win32::test::ClearReadFailures();

  ASSERT_TRUE(XmlLoadFile(doc, path.c_str()));
  EXPECT_EQ(std::u16string(XmlGetText(XmlGetRoot(doc))), u"text");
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
  // The context starts where the closing name stops matching: "a>" differs from the open element
  // "b" at its first character.
  EXPECT_EQ(std::u16string(context), u"a>");
}

}  // namespace
