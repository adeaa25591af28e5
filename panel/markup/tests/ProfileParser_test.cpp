/*
 * Drives the profile parser over files in a scratch folder, and the tree builder directly over
 * documents loaded from memory, then checks the trees, error messages and saved bytes that result.
 * During a load the fixture's listener supplies the nodes, receives the finished tree and collects
 * the messages. The writing tests go the other way: they build trees by hand, save them and
 * compare the bytes read back. A hand-built tree is released by the test that made it, a tree
 * loaded through the fixture by its listener, so pointers into a loaded tree go stale at the next
 * successful load.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "ProfileParser.h"
#include "MarkupTestSupport.h"
#include "XmlObject.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

// Counts EndElement calls so that the tree builder's hook order can be checked.
class CountingNode : public CXmlObject {
 public:
  // The list is borrowed from the listener and shared by all its nodes, so the names of a whole
  // load gather in one closing order.
  explicit CountingNode(std::vector<std::u16string>* ended) : ended_(ended) {}
  // The name is read when the node is closed, so the builder must have set it by then. Children
  // report before their parent: `Four` comes before `Three`.
  int EndElement() override {
    ended_->push_back(GetName());
    return 0;
  }

 private:
  std::vector<std::u16string>* ended_;
};

// Owns the last tree handed over. Messages and closed names pile up across loads until a test
// clears them.
class RecordingListener : public IProfileParserListener {
 public:
  // This body runs before the members are destroyed, so the nodes go while the `ended` list they
  // point to still exists.
  ~RecordingListener() {
    if (root != nullptr) root->Release();
  }
  // Makes a node whatever the name, so no element is left out. The name argument is not needed
  // here because the builder names the node itself.
  IXmlObject* CreateNode(LPCWSTR) override { return new CountingNode(&ended); }
  // The previous tree is released first, which lets one test load many times and still leave a
  // single tree for the destructor.
  void OnLoaded(IXmlObject* loaded) override {
    if (root != nullptr) root->Release();
    root = loaded;
  }
  void OnError(std::u16string message) override { errors.push_back(message); }

  IXmlObject* root = nullptr;
  std::vector<std::u16string> errors;
  std::vector<std::u16string> ended;
};

// The parser works with the address of `listener_`, so TearDown releases it while the members are
// still alive. The loaded tree outlasts the parser and goes with the listener.
class ParserFixture : public ::testing::Test {
 protected:
  void SetUp() override { parser_ = CProfileParser::Create(&listener_); }
  void TearDown() override { parser_->Release(); }

  // Loads `bytes` through a scratch file.
  int Load(const std::string& bytes) { return parser_->Load(WidePath(folder_.Write("in.xml", bytes)).c_str()); }
  // EXPECT and not ASSERT: the fatal macros return without a value, which a function returning a
  // string cannot do. After a failed save the read therefore still takes place.
  std::string Save(IXmlObject* root) {
    EXPECT_EQ(parser_->Save(Path("out.xml").c_str(), root), 1);
    return folder_.Read("out.xml");
  }
  std::u16string Path(const std::string& name) const { return WidePath(folder_ / name); }

  platform::testing::ScratchFolder folder_;
  RecordingListener listener_;
  IProfileParser* parser_ = nullptr;
};

// One input covers a byte order mark and declaration ahead of the root, a repeated attribute, an
// entity in a value, and blank and nested texts.
TEST_F(ParserFixture, LoadBuildsTheTree) {
  ASSERT_EQ(Load("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
                 "<Root a=\"1\" a=\"2\">\n"
                 "  <One x=\"&lt;\"> </One>\n"
                 "  <Two>\n\t\t</Two>\n"
                 "  <Three><Four>deep</Four></Three>\n"
                 "</Root>\n"),
            1);
  ASSERT_TRUE(listener_.errors.empty());
  IXmlObject* root = listener_.root;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetName(), u"Root");
  EXPECT_EQ(root->GetParent(), nullptr);
  ASSERT_EQ(root->GetAttributeCount(), 1);  // the second "a" replaced the first
  std::u16string value;
  EXPECT_EQ(root->GetAttribute(u"a", value), 1);
  EXPECT_EQ(value, u"2");
  EXPECT_EQ(root->GetText(), u"\n  ");  // indentation with blanks is a text
  ASSERT_EQ(root->GetChildCount(), 3);
  EXPECT_EQ(root->GetChild(0)->GetText(), u" ");  // one blank survives
  EXPECT_EQ(root->GetChild(0)->GetAttribute(u"x", value), 1);
  EXPECT_EQ(value, u"<");
  EXPECT_EQ(root->GetChild(1)->GetText(), u"");  // line feed and tabs are dropped
  IXmlObject* four = root->GetChild(2)->GetChild(0);
  EXPECT_EQ(four->GetText(), u"deep");
  // Depth counts from 0 at the root: `Root` is 0, `Three` 1 and `Four` 2.
  EXPECT_EQ(four->GetDepth(), 2);
  // Children are closed once complete, the root never.
  EXPECT_EQ(listener_.ended, (std::vector<std::u16string>{u"One", u"Two", u"Four", u"Three"}));
}

// Texts of only tabs, line feeds and carriage returns are left out, on the root as
// on its children; anything else is stored as it stands.
TEST_F(ParserFixture, BlankTextsAreDropped) {
  // Just tab, line feed and carriage return count as blank. A space or a vertical tab makes the
  // whole text count, even beside dropped characters, as in "\r \n".
  struct Case {
    const char* text;
    bool kept;
  } cases[] = {
      {"\r", false}, {"\r\n", false}, {"\n\t\t", false}, {"\t\r\n\t", false},
      {" ", true},    {"\r \n", true}, {"x", true},        {"\v", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const std::string text = c.text;
    // The same text stands before the child and inside it, so a single load checks the root and a
    // child alike.
    ASSERT_EQ(Load("<Root>" + text + "<Child>" + text + "</Child></Root>"), 1);
    IXmlObject* root = listener_.root;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->GetChildCount(), 1);
    // Widening byte by byte is enough because the cases are ASCII. A kept text is expected
    // unchanged, with its carriage return and line feed not folded into one.
    const std::u16string expected = c.kept ? WidePath(text) : u"";
    EXPECT_EQ(root->GetText(), expected);
    EXPECT_EQ(root->GetChild(0)->GetText(), expected);
  }
}

// A tree refers to the strings of the document it was built from and keeps them when
// the document goes or loads another file; a string written on the tree gets room
// of its own and leaves the document's text as it was. Attribute tables set one
// pair after another (grown where they lie) keep every pair in order.
TEST(ProfileTreeTest, TheTreeKeepsTheDocumentsStringsAndWritesNoneOfThem) {
  class Builder : public IProfileParserListener {
   public:
    IXmlObject* CreateNode(LPCWSTR) override { return new CProfileObject; }
    void OnLoaded(IXmlObject* root) override { root->Release(); }
    void OnError(std::u16string) override {}
  } builder;
  const std::string bytes =
      "<Root a=\"1\">\n  <Item Name=\"one\" v=\"x &amp; y\" p=\"1\" q=\"2\" r=\"3\" s=\"4\" t=\"5\">text</Item>"
      "<Other b=\"2\" /></Root>";
  XmlDocument doc;
  ASSERT_TRUE(XmlLoadBuffer(doc, bytes.data(), bytes.size()));
  // The builder returns the tree to its caller and does not pass it to `OnLoaded`, so this test
  // owns `root` and releases it at the end.
  IXmlObject* root = BuildProfileTree(doc, builder);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetChildCount(), 2);
  IXmlObject* item = root->GetChild(0);
  const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
      {u"Name", u"one"}, {u"v", u"x & y"}, {u"p", u"1"}, {u"q", u"2"}, {u"r", u"3"}, {u"s", u"4"}, {u"t", u"5"}};
  // A fatal assertion in here leaves just the lambda, not the test, so a wrong count skips the
  // pair checks and the test runs on.
  auto expectPairs = [&](IXmlObject* node) {
    ASSERT_EQ(node->GetAttributeCount(), static_cast<int>(pairs.size()));
    std::u16string name, value;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(node->GetAttributeAt(name, value, static_cast<int>(i)), 1);
      EXPECT_EQ(name, pairs[i].first);
      EXPECT_EQ(value, pairs[i].second);
    }
  };
  expectPairs(item);

  // The new `v` has 47 characters where the old had 5, so it cannot fit in the old place. The new
  // `Name` is shorter than "one" and would fit, so an overwrite there shows up only when the
  // document is read again below.
  item->SetAttribute(u"v", u"a replacement longer than the value it replaces");
  item->SetAttribute(u"Name", u"o");
  item->SetText(u"new text");
  // This node has one pair from the document, and the new one joins it, so its table then mixes a
  // referred string with a written one.
  root->GetChild(1)->SetAttribute(u"c", u"3");
  const XmlNode readItem = XmlFirstChild(XmlGetRoot(doc));
  EXPECT_EQ(std::u16string(XmlGetAttribute(readItem, u"v")), u"x & y");
  EXPECT_EQ(std::u16string(XmlGetAttribute(readItem, u"Name")), u"one");
  EXPECT_EQ(std::u16string(XmlGetText(readItem)), u"text");

  // The document loads something else over its old text; the tree reads on.
  const std::string other = "<Z zz=\"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\" />";
  ASSERT_TRUE(XmlLoadBuffer(doc, other.data(), other.size()));
  // From here on the tree alone keeps the first text alive. The reads below cover strings it still
  // refers to (`a`, `t`, `b`) and strings written on it (`v`, `Name`, `c`).
  XmlFreeDocument(doc);
  std::u16string value;
  EXPECT_EQ(root->GetName(), u"Root");
  EXPECT_EQ(root->GetAttribute(u"a", value), 1);
  EXPECT_EQ(value, u"1");
  EXPECT_EQ(root->GetText(), u"\n  ");
  EXPECT_EQ(item->GetText(), u"new text");
  EXPECT_EQ(item->GetAttribute(u"v", value), 1);
  EXPECT_EQ(value, u"a replacement longer than the value it replaces");
  EXPECT_EQ(item->GetAttribute(u"Name", value), 1);
  EXPECT_EQ(value, u"o");
  EXPECT_EQ(item->GetAttribute(u"t", value), 1);
  EXPECT_EQ(value, u"5");
  IXmlObject* last = root->GetChild(1);
  ASSERT_EQ(last->GetAttributeCount(), 2);
  EXPECT_EQ(last->GetAttribute(u"b", value), 1);
  EXPECT_EQ(value, u"2");
  EXPECT_EQ(last->GetAttribute(u"c", value), 1);
  EXPECT_EQ(value, u"3");
  root->Release();
}

// A tag's pairs are read where they stand in the document, and a name the tag gives
// again replaces the value where it first stood: names of one length and first
// letter (which the builder tells apart only by comparing them), empty names, and a
// node with many children among ones the listener does not make.
TEST(ProfileTreeTest, RepeatedNamesOfATagReplaceTheirFirstValue) {
  class Builder : public IProfileParserListener {
   public:
    // Null leaves out the element and all below it: the `Item` inside a `Skipped` must not turn up
    // among the root's children.
    IXmlObject* CreateNode(LPCWSTR name) override {
      return std::u16string(name) == u"Skipped" ? nullptr : new CProfileObject;
    }
    void OnLoaded(IXmlObject* root) override { root->Release(); }
    void OnError(std::u16string) override {}
  } builder;
  std::string bytes =
      "<Root><Item ab=\"1\" ax=\"2\" =\"e1\" ab=\"3\" b=\"4\" =\"e2\" ax=\"5\" abc=\"6\" b=\"&lt;7\"/>";
  // Of the numbers 0 to 39, 14 are multiples of three and become `Skipped`. The other 26 become
  // items with `k` = 1, 2, 4, 5 and so on, which gives 27 children together with the first `Item`.
  for (int i = 0; i < 40; ++i) bytes += i % 3 == 0 ? "<Skipped><Item/></Skipped>" : "<Item k=\"" + std::to_string(i) + "\"/>";
  bytes += "</Root>";
  XmlDocument doc;
  ASSERT_TRUE(XmlLoadBuffer(doc, bytes.data(), bytes.size()));
  IXmlObject* root = BuildProfileTree(doc, builder);
  ASSERT_NE(root, nullptr);
  XmlFreeDocument(doc);
  ASSERT_EQ(root->GetChildCount(), 1 + 26);
  // Nine pairs shrink to five. Each name keeps the place where it first stood and takes its last
  // value: `ab` goes from 1 to 3, `ax` from 2 to 5, the empty name from e1 to e2, and `b` from 4
  // to <7.
  const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
      {u"ab", u"3"}, {u"ax", u"5"}, {u"", u"e2"}, {u"b", u"<7"}, {u"abc", u"6"}};
  IXmlObject* item = root->GetChild(0);
  ASSERT_EQ(item->GetAttributeCount(), static_cast<int>(pairs.size()));
  std::u16string name, value;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(item->GetAttributeAt(name, value, static_cast<int>(i)), 1);
    EXPECT_EQ(name, pairs[i].first);
    EXPECT_EQ(value, pairs[i].second);
  }
  // Child 0 is the item with the repeated names, so the numbered ones start at 1. `next` moves on
  // only for elements that got a node, which also proves that skipping keeps the order.
  int next = 1;
  for (int i = 0; i < 40; ++i) {
    if (i % 3 == 0) continue;
    ASSERT_EQ(root->GetChild(next)->GetAttribute(u"k", value), 1);
    const std::string digits = std::to_string(i);
    EXPECT_EQ(value, std::u16string(digits.begin(), digits.end()));
    ++next;
  }
  root->Release();
}

TEST_F(ParserFixture, LoadFailures) {
  // `Load` writes to this one name, so the same path appears in the message of each case that
  // writes a file.
  const std::u16string path = Path("in.xml");
  const std::u16string cannotLoad = u"Fail to load profile file( " + path + u" )";
  // Two messages are told apart. A zero-byte, malformed or wrongly encoded file cannot be loaded
  // at all, while one with just a byte order mark or a comment is read and then found to have no
  // root. The truncated sequence stands after a complete root, so the encoding check must reach
  // the end of the file.
  struct Case {
    const char* what;
    const char* bytes;
    bool writeFile;
    std::u16string message;
  } cases[] = {
      {"missing", "", false, cannotLoad},
      {"empty", "", true, cannotLoad},
      {"malformed", "<Root><A></Root>", true, cannotLoad},
      {"no element", "\xEF\xBB\xBF", true, u"Profile file root node is invalid"},
      {"comment only", "<!-- nothing -->", true, u"Profile file root node is invalid"},
      // A file that is not UTF-8 is refused whole, not read with replacement characters.
      {"Latin-1 value", "<Profile Name=\"Caf\xE9\"/>", true, cannotLoad},
      {"a lone continuation byte", "<Profile>\x80</Profile>", true, cannotLoad},
      {"an encoded surrogate", "<Profile Name=\"\xED\xA0\x80\"/>", true, cannotLoad},
      {"a truncated sequence at the end", "<Profile/>\xE2\x82", true, cannotLoad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // Messages pile up in the listener, so they are cleared to let each case demand exactly one.
    listener_.errors.clear();
    int result = 0;
    if (c.writeFile) {
      result = Load(c.bytes);
    } else {
      result = parser_->Load(Path("absent.xml").c_str());
    }
    EXPECT_EQ(result, 0);
    // No case here succeeds, so the listener must never have received a tree, not even a partial
    // one.
    EXPECT_EQ(listener_.root, nullptr);
    ASSERT_EQ(listener_.errors.size(), 1u);
    // The missing file has a path of its own, so its message is built here and the one in the
    // table goes unused.
    if (c.writeFile) {
      EXPECT_EQ(listener_.errors[0], c.message);
    } else {
      EXPECT_EQ(listener_.errors[0], u"Fail to load profile file( " + Path("absent.xml") + u" )");
    }
  }
}

// UTF-8 beyond ASCII (two, three and four bytes) loads as the characters it encodes.
TEST_F(ParserFixture, UnicodeTextLoads) {
  ASSERT_EQ(Load("<Profile Name=\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\"/>"), 1);
  ASSERT_NE(listener_.root, nullptr);
  EXPECT_TRUE(listener_.errors.empty());
  std::u16string name;
  ASSERT_NE(listener_.root->GetAttribute(u"Name", name), 0);
  // The four bytes F0 9F 8E B5 encode U+1F3B5, which lies above U+FFFF and so arrives as two code
  // units, D83C DFB5.
  EXPECT_EQ(name, u"\u00e9t\u00e9 \u20ac \U0001F3B5");
}

TEST_F(ParserFixture, WriterLayout) {
  // The expected layout indents two blanks per level, keeps a text on its element's line and
  // closes an empty child with " />". An empty root is the exception: it gets "<Root >" and a
  // closing tag on the next line. `build` is a plain function pointer, so the lambdas may not
  // capture anything.
  struct Case {
    const char* what;
    IXmlObject* (*build)();
    const char* bytes;
  } cases[] = {
      {"root with one empty child",
       [] {
         IXmlObject* root = NewNode(u"Root", nullptr);
         NewNode(u"Child", root)->SetAttribute(u"v", u"a<b");
         return root;
       },
       "<Root>\n  <Child v=\"a&lt;b\" />\n</Root>\n"},
      {"root without children or text", [] { return NewNode(u"Root", nullptr); }, "<Root >\n</Root>\n"},
      {"root without children with text",
       [] {
         IXmlObject* root = NewNode(u"Root", nullptr);
         root->SetText(u"x & y");
         return root;
       },
       "<Root>x &amp; y</Root>\n"},
      {"nesting, texts and escapes",
       [] {
         IXmlObject* root = NewNode(u"Profile", nullptr);
         root->SetAttribute(u"Name", u"Backup");
         // An element with children is written without its text. This matters for loaded trees,
         // where that text is often just the indentation.
         root->SetText(u"dropped: the root has children");
         IXmlObject* endpoint = NewNode(u"Endpoint", root);
         endpoint->SetAttribute(u"Name", u"Speakers");
         endpoint->SetAttribute(u"DataFlow", u"Out");
         IXmlObject* effect = NewNode(u"ApoEffect", endpoint);
         // All five named entities in one value: both quote characters are escaped, although
         // values stand in double quotes only.
         effect->SetAttribute(u"q", u"<>&\"'");
         NewNode(u"Text", effect)->SetText(u"'\u00e9\"");
         NewNode(u"Empty", endpoint);
         return root;
       },
       "<Profile Name=\"Backup\">\n"
       "  <Endpoint Name=\"Speakers\" DataFlow=\"Out\">\n"
       "    <ApoEffect q=\"&lt;&gt;&amp;&quot;&apos;\">\n"
       "      <Text>&apos;\xC3\xA9&quot;</Text>\n"
       "    </ApoEffect>\n"
       "    <Empty />\n"
       "  </Endpoint>\n"
       "</Profile>\n"},
      {"text that is no ASCII: names, pairs, lone surrogates at the ends of values, beside entities",
       [] {
         IXmlObject* root = NewNode(u"R\u00e9gion", nullptr);
         root->SetAttribute(u"n\u00e4me", u"\U0001F3B5&\u20ac");
         // This value ends in the high half of a pair and the next begins with the low half. They
         // must not be joined across the attributes, so each becomes U+FFFD, the bytes EF BF BD.
         root->SetAttribute(u"high", u"a\xD83C");
         // The literal is split because the hex escape would otherwise take the "b" as one more
         // digit.
         root->SetAttribute(u"low", u"\xDFB5" u"b");
         // The first D83C is followed by another high half, so it stands alone and becomes U+FFFD.
         // The second pairs with DFB5 and gives the four bytes of U+1F3B5.
         NewNode(u"\u65e5\u672c", root)->SetText(u"<\u00e9>\xD83C\xD83C\xDFB5");
         return root;
       },
       "<R\xC3\xA9gion n\xC3\xA4me=\"\xF0\x9F\x8E\xB5&amp;\xE2\x82\xAC\" high=\"a\xEF\xBF\xBD\" low=\"\xEF\xBF\xBD"
       "b\">\n"
       "  <\xE6\x97\xA5\xE6\x9C\xAC>&lt;\xC3\xA9&gt;\xEF\xBF\xBD\xF0\x9F\x8E\xB5</\xE6\x97\xA5\xE6\x9C\xAC>\n"
       "</R\xC3\xA9gion>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IXmlObject* root = c.build();
    EXPECT_EQ(Save(root), c.bytes);
    root->Release();
  }
}

TEST_F(ParserFixture, SavedFilesReadBackAndRewriteByteForByte) {
  IXmlObject* root = NewNode(u"Profile", nullptr);
  root->SetAttribute(u"Name", u"Backup");
  IXmlObject* endpoint = NewNode(u"Endpoint", root);
  endpoint->SetAttribute(u"Name", u"A&B");
  endpoint->SetAttribute(u"DataFlow", u"\"In\"");
  // The outer blanks must survive, since reading does not trim a text that holds more than dropped
  // characters.
  NewNode(u"Property", endpoint)->SetText(u" < spaced > ");
  NewNode(u"Property", endpoint)->SetAttribute(u"Value", u"");
  const std::string first = Save(root);
  root->Release();

  // Loads the file that `Save` has just written. The listener owns this tree, so the test does not
  // release it.
  ASSERT_EQ(parser_->Load(Path("out.xml").c_str()), 1);
  IXmlObject* loaded = listener_.root;
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetText(), u"\n  ");  // the layout before the first child
  IXmlObject* e = loaded->GetChild(0);
  std::u16string value;
  EXPECT_EQ(e->GetAttribute(u"DataFlow", value), 1);
  EXPECT_EQ(value, u"\"In\"");
  EXPECT_EQ(e->GetChild(0)->GetText(), u" < spaced > ");
  EXPECT_EQ(e->GetChild(1)->GetAttribute(u"Value", value), 1);
  EXPECT_EQ(value, u"");
  // The root's text is now the layout "\n  ", but having children it is written without it, so the
  // indentation does not double on each rewrite.
  EXPECT_EQ(Save(loaded), first);
}

// A save that fails at any step leaves the old file byte for byte, no new file beside
// it, answers 0 with the cause in GetLastError and traces the step: a write cut at
// every byte offset of the document, a full volume, a refused create and rename.
TEST_F(ParserFixture, AFailedSaveKeepsTheOldFile) {
  namespace t = platform::win32::test;
  IXmlObject* root = NewNode(u"Profile", nullptr);
  root->SetAttribute(u"Name", u"Backup");
  // The inner call adds `Endpoint` to the root, the outer one adds `Property` to it. The last
  // letter takes two bytes in UTF-8, so one of the cuts falls inside a character.
  NewNode(u"Property", NewNode(u"Endpoint", root))->SetAttribute(u"Value", u"a long enough value \u00e9");
  const std::string document = Save(root);
  const std::string old = "<Old attribute=\"kept\" />\n";
  std::vector<std::u16string> traces;
  t::SetDebugOutputListener([&](const std::u16string& text) { traces.push_back(text); });
  // `inject` arms the failure just before the save, `error` is what GetLastError must give
  // afterwards, and `step` is a word the trace must contain.
  struct Failure {
    std::string label;
    std::function<void()> inject;
    DWORD error;
    const char16_t* step;
  };
  std::vector<Failure> failures;
  // Offsets stop at size - 1, the last cut that still loses a byte. The lambda copies `offset`
  // because it runs after this loop has ended.
  for (std::size_t offset = 0; offset < document.size(); ++offset)
    failures.push_back({"write cut at " + std::to_string(offset),
                        [offset] { t::FailWritesAfter(offset, ERROR_WRITE_FAULT); }, ERROR_WRITE_FAULT, u"written"});
  // Offset 0 again but with another code, which shows that the cause is passed on and not replaced
  // by one fixed error.
  failures.push_back({"full volume", [] { t::FailWritesAfter(0, ERROR_DISK_FULL); }, ERROR_DISK_FULL, u"written"});
  failures.push_back({"create", [] { t::FailNextCreates(ERROR_ACCESS_DENIED); }, ERROR_ACCESS_DENIED, u"created"});
  failures.push_back(
      {"rename", [] { t::FailNextMoves(ERROR_SHARING_VIOLATION); }, ERROR_SHARING_VIOLATION, u"renamed"});
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.label);
    // The old file is put back for each case, because the successful save above left the new
    // document under this name.
    folder_.Write("out.xml", old);
    traces.clear();
    f.inject();
    EXPECT_EQ(parser_->Save(Path("out.xml").c_str(), root), 0);
    EXPECT_EQ(GetLastError(), f.error);
    // Disarmed in each round, so that a leftover failure reaches neither the next case nor the
    // final save.
    t::ClearWriteFailures();
    EXPECT_EQ(folder_.Read("out.xml"), old);
    EXPECT_FALSE(folder_.Exists("out.xml.new"));
    // One trace per failed save: the step that failed is reported once, and no later step adds its
    // own.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find(f.step), std::u16string::npos) << std::string(traces[0].begin(), traces[0].end());
  }
  t::SetDebugOutputListener(nullptr);
  // With nothing armed the same tree gives the same bytes, so the failures left no mark on the
  // parser or the tree.
  EXPECT_EQ(Save(root), document);
  root->Release();
}

TEST_F(ParserFixture, SaveRefusals) {
  // A null root is refused before anything is created, so not even an empty file appears.
  EXPECT_EQ(parser_->Save(Path("none.xml").c_str(), nullptr), 0);
  EXPECT_FALSE(folder_.Exists("none.xml"));
  IXmlObject* root = NewNode(u"Root", nullptr);
  // No folders are created.
  EXPECT_EQ(parser_->Save(Path("missing-folder/out.xml").c_str(), root), 0);
  EXPECT_FALSE(folder_.Exists("missing-folder"));
  root->Release();
}

}  // namespace
