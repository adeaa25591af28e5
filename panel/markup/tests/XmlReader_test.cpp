/*
 * Checks the XML reader on buffers in memory: its grammar and error messages, the links between
 * its node records, its limits, and its conversion from UTF-8. Most tests load a string with
 * XmlLoadBuffer and then either walk the node handles or read the message and context from
 * XmlGetError. The grammar table turns a loaded document into one line of text through Dump, so a
 * whole tree can be compared at once. Several tests load into the same document repeatedly,
 * relying on a new load to replace the previous result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XmlReader.h"

namespace {

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // An escape takes six characters and the terminator, seven in all.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// A compact picture of a loaded document: name, [attributes], 'text', {children};
// top-level elements after the root follow it, separated by blanks. The attribute
// records' lengths are checked against the strings on the way.
void Dump(const XmlNode& node, std::u16string& out) {
  out += XmlGetName(node);
  const UINT32 count = XmlAttributeCount(node);
  UINT32 recorded = 0;
  const XmlAttributeRecord* records = XmlAttributes(node, &recorded);
  // The count comes by two routes, from the node and along with the record array, and both must
  // agree before the loops rely on them.
  EXPECT_EQ(recorded, count);
  for (UINT32 i = 0; i < recorded; ++i) {
    // The records carry lengths beside the strings; a length left over from before an entity was
    // decoded would show up here.
    EXPECT_EQ(records[i].nameLength, XmlTextLength(XmlAttributeName(node, i))) << i;
    EXPECT_EQ(records[i].valueLength, XmlTextLength(XmlAttributeValue(node, i))) << i;
  }
  if (count > 0) {
    out += u'[';
    for (UINT32 i = 0; i < count; ++i) {
      if (i > 0) out += u';';
      out += XmlAttributeName(node, i);
      out += u'=';
      out += XmlAttributeValue(node, i);
    }
    out += u']';
  }
  std::u16string text = XmlGetText(node);
  // Empty text is left out, so the picture does not tell an element without text from one with
  // empty text.
  if (!text.empty()) out += u"'" + text + u"'";
  XmlNode child = XmlFirstChild(node);
  if (child) {
    out += u'{';
    // The flag puts a blank between siblings but not before the first, so <a><b/><c/></a> reads
    // a{b c}.
    for (bool first = true; child; child = XmlNextSibling(child), first = false) {
      if (!first) out += u' ';
      // A child's whole subtree is written before its next sibling, which gives the picture
      // document order.
      Dump(child, out);
    }
    out += u'}';
  }
}

std::string DumpDocument(const XmlDocument& doc) {
  std::u16string out;
  // Starts at the root and follows its siblings, because the reader accepts more than one
  // top-level element: <a/><b/> gives "a b". A document without a root gives an empty string.
  for (XmlNode node = XmlGetRoot(doc); node; node = XmlNextSibling(node)) {
    if (!out.empty()) out += u' ';
    Dump(node, out);
  }
  return Utf8(out);
}

struct GrammarCase {
  // Names the row in the failure trace.
  const char* what;
  std::string input;
  // Either the document's picture, or the error message and its context.
  const char* picture;
  // Set together with the context when picture is null, and null in the rows that must load.
  const char* error;
  // The rest of the input from where the reader stopped. In <a x='1'/> it is 1'/>, since the
  // character standing where the quote should be has already been passed.
  const char* context;
};

// Rows that differ in one detail mark the borders of the grammar. A hyphen ends an element name
// and is passed over, so <my-element/> is the element my with an attribute lacking its equals
// sign, and the context is "/>"; in an attribute name the hyphen stays in the context. The input
// may end with the root or its child still open, but not with a grandchild open. A doctype without
// a later "->" swallows the rest and still loads, with no root.
const GrammarCase kGrammar[] = {
    {"empty element", "<a/>", "a", nullptr, nullptr},
    {"empty element, blank before slash", "<a />", "a", nullptr, nullptr},
    {"empty element with attribute", "<a x=\"1\"/>", "a[x=1]", nullptr, nullptr},
    {"empty element with attribute and blank", "<a x=\"1\" />", "a[x=1]", nullptr, nullptr},
    {"blank after the opening angle", "< a />", "a", nullptr, nullptr},
    {"text", "<a>hi</a>", "a'hi'", nullptr, nullptr},
    {"whitespace in text is kept", "<a> h\ti </a>", "a' h\ti '", nullptr, nullptr},
    {"children in order", "<a><b/><c></c><d/></a>", "a{b c d}", nullptr, nullptr},
    {"text before the first child", "<a>t<b/></a>", "a't'{b}", nullptr, nullptr},
    {"text after a child", "<a>t<b/>more</a>", nullptr, "Expected start tag", "more</a>"},
    {"end tag with blanks", "<a></ a >", "a", nullptr, nullptr},
    {"further top-level elements follow the root", "<a/><b/>", "a b", nullptr, nullptr},
    {"name characters", "<a.b:c_1/>", "a.b:c_1", nullptr, nullptr},
    {"empty element name", "<a><></><b/></a>", "a{ b}", nullptr, nullptr},
    {"empty root name with text", "<>t</ >", "'t'", nullptr, nullptr},
    {"empty name ended by a hyphen, then attributes", "<-x=\"1\"/>", "[x=1]", nullptr, nullptr},
    {"empty end tag for a named element", "<a></>", nullptr, "Unmatched closing tag", ">"},
    {"letters beyond ASCII", "<\xC3\xA9t\xC3\xA9/>", "\\u00E9t\\u00E9", nullptr, nullptr},
    {"declaration and processing instruction", "<?xml version=\"1.0\"?><a><?pi x?></a>", "a", nullptr, nullptr},
    // The search for the closing "?>" or "->" starts at the '?' or '!' itself.
    {"processing instruction closed by its own question mark", "<?><a/>", "a", nullptr, nullptr},
    {"blank before the question mark", "< ?><a/>", "a", nullptr, nullptr},
    {"comment before the root", "<!-- c --><a/>", "a", nullptr, nullptr},
    {"comment between children keeps the sibling chain", "<a><b/><!-- x --><c/></a>", "a{b c}", nullptr, nullptr},
    {"short comment form", "<!-><a/>", "a", nullptr, nullptr},
    {"doctype swallows everything up to the next ->", "<!DOCTYPE a><a/>", "", nullptr, nullptr},
    {"doctype ends at the next ->", "<!DOCTYPE a -><a/>", "a", nullptr, nullptr},
    {"unclosed comment among the root's children", "<a><!-- open", "a", nullptr, nullptr},
    {"unclosed comment among a child's children", "<a><b><!-- open", nullptr, "Expected start tag", ""},
    {"five entities in text", "<a>&amp;&lt;b&gt;&quot;&apos;</a>", "a'&<b>\"''", nullptr, nullptr},
    {"other ampersands stay", "<a>&foo; &#65; & x</a>", "a'&foo; &#65; & x'", nullptr, nullptr},
    {"entities in values", "<a x=\"&lt;&amp;\"/>", "a[x=<&]", nullptr, nullptr},
    {"decoded values keep later attributes", "<a x=\"a&amp;b\" y=\"2\"/>", "a[x=a&b;y=2]", nullptr, nullptr},
    {"decoded value that looked like an attribute", "<a x=\"&amp;y=&quot;z\" w=\"1\">t</a>", "a[x=&y=\"z;w=1]'t'",
     nullptr, nullptr},
    {"decoded text before a child", "<a>&amp;x<b/></a>", "a'&x'{b}", nullptr, nullptr},
    {"blanks around the equals sign", "<a b = \"1\"  c=\"2\"/>", "a[b=1;c=2]", nullptr, nullptr},
    {"no blank between attributes", "<a b=\"1\"c=\"2\"/>", "a[b=1;c=2]", nullptr, nullptr},
    {"empty value", "<a b=\"\" c=\"3\"/>", "a[b=;c=3]", nullptr, nullptr},
    {"empty attribute name", "<a =\"1\"/>", "a[=1]", nullptr, nullptr},
    {"attributes of an element with text", "<a k=\"v\">x</a>", "a[k=v]'x'", nullptr, nullptr},
    {"text that looks like attributes", "<a>b=\"1\"</a>", "a'b=\"1\"'", nullptr, nullptr},
    {"single-quoted value", "<a x='1'/>", nullptr, "Expected attribute value", "1'/>"},
    {"value without quotes", "<a x=1/>", nullptr, "Expected attribute value", "/>"},
    {"attribute without equals sign", "<a x/>", nullptr, "Error while parsing attributes", "/>"},
    {"hyphen in an element name", "<my-element/>", nullptr, "Error while parsing attributes", "/>"},
    {"hyphen in an element name with attributes", "<my-element x=\"1\"/>", nullptr, "Error while parsing attributes",
     "x=\"1\"/>"},
    {"hyphen in an attribute name", "<a my-attr=\"1\"/>", nullptr, "Error while parsing attributes", "-attr=\"1\"/>"},
    {"text ends in a value", "<a x=\"1", nullptr, "Error while parsing attribute string", ""},
    {"text ends in a name", "<abc", nullptr, "Error parsing element name", "abc"},
    {"text ends in a start tag", "<a x=\"1\"", nullptr, "Expected start-tag closing", ""},
    {"stray character after an attribute", "<a x=\"1\"?>", nullptr, "Error while parsing attributes", "?>"},
    {"slash not followed by >", "<a/ >", nullptr, "Expected start-tag closing", "/ >"},
    {"other end tag", "<a></b>", nullptr, "Unmatched closing tag", "b>"},
    {"end tag with a longer name", "<a></ab>", nullptr, "Unmatched closing tag", "b>"},
    {"end tag with more inside", "<a></a x>", nullptr, "Unmatched closing tag", "x>"},
    {"text ends in an end tag", "<a></a", nullptr, "Unmatched closing tag", ""},
    {"text at the top", "text", nullptr, "Expected start tag", "text"},
    {"text after the root", "<a>x</a>junk", nullptr, "Expected start tag", "junk"},
    {"root left open", "<a>text", "a'text'", nullptr, nullptr},
    {"root and child left open", "<a><b>text", "a{b'text'}", nullptr, nullptr},
    {"grandchild left open", "<a><b><c>", nullptr, "Expected end-tag start", ""},
    {"text ends after an empty grandchild", "<a><b><c/>", nullptr, "Expected start tag", ""},
    {"blank-only document", " \r\n\t", "", nullptr, nullptr},
};

TEST(XmlReaderTest, Grammar) {
  for (const GrammarCase& c : kGrammar) {
    SCOPED_TRACE(c.what);
    XmlDocument doc;
    // The length is passed on its own, so the end of the input is given by the size.
    const bool ok = XmlLoadBuffer(doc, c.input.data(), c.input.size());
    LPCWSTR context = nullptr;
    const std::string message = Utf8(XmlGetError(doc, &context));
    // A null picture marks a row that must fail; the two kinds of row share the table and part
    // here.
    if (c.picture != nullptr) {
      ASSERT_TRUE(ok) << message;
      EXPECT_EQ(DumpDocument(doc), c.picture);
      EXPECT_EQ(message, "");
    } else {
      ASSERT_FALSE(ok) << DumpDocument(doc);
      EXPECT_EQ(message, c.error);
      EXPECT_EQ(Utf8(context), c.context);
      EXPECT_FALSE(XmlGetRoot(doc));
      // After a failure not even the reserved first record is counted.
      EXPECT_EQ(doc.nodeCount, 0u);
    }
  }
}

// Every code unit from 1 to 32 is whitespace wherever whitespace may stand; the
// codes just above (DEL and the no-break space) are not.
TEST(XmlReaderTest, WhitespaceIsEveryCodeFrom1To32) {
  for (int code = 1; code <= 32; ++code) {
    SCOPED_TRACE(code);
    const std::string w(1, static_cast<char>(code));
    // The character stands in the places where blanks may separate parts of a tag or follow a
    // child. It is left out after the first closing angle, because text begins there and blanks in
    // text are kept.
    const std::string input = w + "<" + w + "a" + w + "x" + w + "=" + w + "\"1\"" + w + ">" + "<b" + w + "/>" + w +
                              "</" + w + "a" + w + ">" + w;
    XmlDocument doc;
    ASSERT_TRUE(XmlLoadBuffer(doc, input.data(), input.size())) << Utf8(XmlGetError(doc));
    EXPECT_EQ(DumpDocument(doc), "a[x=1]{b}");
  }
  for (const char* other : {"\x7F", "\xC2\xA0"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(other)));
    // After a child only whitespace, a further tag or the end tag may follow, so a character that
    // does not count as whitespace is reported as misplaced text.
    const std::string input = std::string("<a><b/>") + other + "</a>";
    XmlDocument doc;
    ASSERT_FALSE(XmlLoadBuffer(doc, input.data(), input.size()));
    EXPECT_EQ(Utf8(XmlGetError(doc)), "Expected start tag");
  }
}

TEST(XmlReaderTest, ErrorContextHoldsAtMost49Characters) {
  // The reader stops at the first x after the root, so 100 characters are left for the context,
  // and 49 of them are kept.
  std::string input = "<a></a>" + std::string(100, 'x');
  XmlDocument doc;
  ASSERT_FALSE(XmlLoadBuffer(doc, input.data(), input.size()));
  LPCWSTR context = nullptr;
  EXPECT_EQ(Utf8(XmlGetError(doc, &context)), "Expected start tag");
  EXPECT_EQ(Utf8(context), std::string(49, 'x'));
}

TEST(XmlReaderTest, RecordsFollowStartTagOrderAndLinks) {
  const std::string input = "<r><a><b/></a><c/></r>";
  XmlDocument doc;
  ASSERT_TRUE(XmlLoadBuffer(doc, input.data(), input.size()));
  // Four elements and the reserved record 0 make five. Records are numbered as their start tags
  // are met: r is 1, a is 2, b is 3 and c is 4.
  ASSERT_EQ(doc.nodeCount, 5u);
  const XmlNodeRecord* n = doc.nodes.get();
  EXPECT_EQ(n[1].firstChild, 2u);  // r -> a
  EXPECT_EQ(n[2].firstChild, 3u);  // a -> b
  EXPECT_EQ(n[2].nextSibling, 4u);  // a -> c
  EXPECT_EQ(n[3].parent, 2u);
  EXPECT_EQ(n[4].parent, 1u);
  // Index 0 belongs to no element, so a link of 0 means there is none; XmlParent turns it into an
  // empty handle, as checked for the root below.
  EXPECT_EQ(n[1].parent, 0u);

  XmlNode root = XmlGetRoot(doc);
  XmlNode c = XmlFindChild(root, u"c");
  ASSERT_TRUE(c);
  EXPECT_EQ(c.index, 4u);
  EXPECT_FALSE(XmlFindChild(root, u"b"));  // a grandchild, not a child
  EXPECT_EQ(XmlParent(c).index, 1u);
  EXPECT_FALSE(XmlParent(root));
}

TEST(XmlReaderTest, EmptyHandlesAnswerNothing) {
  // A handle that points to no document. The lookups answer an empty handle, a zero or an empty
  // string, so callers can chain them without testing each step.
  XmlNode none;
  EXPECT_FALSE(XmlFirstChild(none));
  EXPECT_FALSE(XmlNextSibling(none));
  EXPECT_FALSE(XmlParent(none));
  EXPECT_FALSE(XmlFindChild(none, u"a"));
  // The string answers must not be null, as a std::u16string is built straight from them.
  EXPECT_EQ(std::u16string(XmlGetName(none)), u"");
  EXPECT_EQ(std::u16string(XmlGetText(none)), u"");
  EXPECT_EQ(XmlAttributeCount(none), 0u);
  EXPECT_EQ(std::u16string(XmlAttributeName(none, 0)), u"");
  EXPECT_EQ(std::u16string(XmlGetAttribute(none, u"a")), u"");
  EXPECT_FALSE(XmlHasAttribute(none, u"a"));
}

TEST(XmlReaderTest, AttributeLookup) {
  const std::string input = "<a one=\"1\" two=\"\" one=\"again\"/>";
  XmlDocument doc;
  ASSERT_TRUE(XmlLoadBuffer(doc, input.data(), input.size()));
  XmlNode a = XmlGetRoot(doc);
  // Both attributes of this name stay in the records. The node objects behave differently: setting
  // a name again there replaces the value in its first place.
  EXPECT_EQ(std::u16string(XmlGetAttribute(a, u"one")), u"1");  // the first of that name
  // XmlGetAttribute answers an empty string for an empty value and for a missing attribute alike,
  // so only XmlHasAttribute tells them apart.
  EXPECT_TRUE(XmlHasAttribute(a, u"two"));
  EXPECT_FALSE(XmlHasAttribute(a, u"One"));
  EXPECT_FALSE(XmlHasAttribute(a, u"on"));
  // The tag has three attributes, at 0 to 2, so 3 is the first index past the end.
  EXPECT_EQ(std::u16string(XmlAttributeName(a, 3)), u"");
  EXPECT_EQ(std::u16string(XmlAttributeValue(a, 3)), u"");
}

TEST(XmlReaderTest, SeventyAttributesShowTheFirst64) {
  std::string input = "<a";
  // Names and values carry their number, so a shifted or dropped attribute would show in the
  // checks on the last one kept, n63=v63.
  for (int i = 0; i < 70; ++i) input += " n" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
  input += "><b/></a>";
  XmlDocument doc;
  ASSERT_TRUE(XmlLoadBuffer(doc, input.data(), input.size()));
  XmlNode a = XmlGetRoot(doc);
  // The six beyond the limit are dropped without an error, so a caller cannot tell from the result
  // that the tag had more.
  ASSERT_EQ(XmlAttributeCount(a), 64u);
  EXPECT_EQ(std::u16string(XmlAttributeName(a, 63)), u"n63");
  EXPECT_EQ(std::u16string(XmlAttributeValue(a, 63)), u"v63");
  EXPECT_EQ(std::u16string(XmlAttributeName(a, 64)), u"");
  EXPECT_FALSE(XmlHasAttribute(a, u"n64"));
  EXPECT_TRUE(XmlFirstChild(a));  // the tag itself was fully checked
}

TEST(XmlReaderTest, NestingDeeperThanTheLimitIsRefused) {
  // Builds depth elements one inside another, all closed, so that nothing but the depth can make
  // the load fail.
  auto nested = [](UINT32 depth) {
    std::string s;
    for (UINT32 i = 0; i < depth; ++i) s += "<e>";
    for (UINT32 i = 0; i < depth; ++i) s += "</e>";
    return s;
  };
  XmlDocument doc;
  std::string ok = nested(kXmlMaxDepth);
  ASSERT_TRUE(XmlLoadBuffer(doc, ok.data(), ok.size()));
  // The limit is inclusive, and the extra one is the reserved record 0.
  EXPECT_EQ(doc.nodeCount, kXmlMaxDepth + 1);

  std::string deep = nested(kXmlMaxDepth + 1);
  ASSERT_FALSE(XmlLoadBuffer(doc, deep.data(), deep.size()));
  EXPECT_EQ(Utf8(XmlGetError(doc)), "Elements nested too deeply");

  // Far deeper than any stack would take if the reader descended without bound.
  std::string crafted;
  // The tags are never closed. The depth error must come first, so the reader has to stop on the
  // way down and not at the end of the input.
  for (int i = 0; i < 1000000; ++i) crafted += "<e>";
  ASSERT_FALSE(XmlLoadBuffer(doc, crafted.data(), crafted.size()));
  EXPECT_EQ(Utf8(XmlGetError(doc)), "Elements nested too deeply");
}

TEST(XmlReaderTest, NodeTableGrowsByHalfPlus500) {
  std::string input = "<r>";
  for (int i = 0; i < 1300; ++i) input += "<c/>";
  input += "</r>";
  XmlDocument doc;
  ASSERT_TRUE(XmlLoadBuffer(doc, input.data(), input.size()));
  // The 1300 children, their parent r and the reserved record.
  EXPECT_EQ(doc.nodeCount, 1302u);
  // The growth step adds half the size and 500: 500 + 250 + 500 = 1250, which is still short of
  // 1302, then 1250 + 625 + 500 = 2375.
  EXPECT_EQ(doc.capacity, 2375u);  // 500, then 1250, then 2375
  int count = 0;
  for (XmlNode c = XmlFirstChild(XmlGetRoot(doc)); c; c = XmlNextSibling(c)) ++count;
  EXPECT_EQ(count, 1300);

  // A larger file starts with a table of one record per 96 units of its text, which
  // holds the elements of markup without growing.
  input = "<r>";
  // One child takes 129 characters, so the file has 1300 * 129 + 7 = 167707.
  for (int i = 0; i < 1300; ++i) input += "<c a=\"" + std::string(120, 'v') + "\"/>";
  input += "</r>";
  ASSERT_TRUE(XmlLoadBuffer(doc, input.data(), input.size()));
  EXPECT_EQ(doc.nodeCount, 1302u);
  // 167707 / 96 rounds down to 1746, enough for the 1302 records. The earlier input of 5207
  // characters would give only 54 and started at 500 instead.
  EXPECT_EQ(doc.capacity, input.size() / 96);
  // The root has index 1 and its children 2 to 1301, so this is the last one; its intact value
  // shows that nothing was cut at the end of a large file.
  EXPECT_EQ(std::u16string(XmlAttributeValue(XmlNode{1301, &doc}, 0)), std::u16string(120, u'v'));
}

TEST(XmlReaderTest, ByteOrderMarkRule) {
  XmlDocument doc;
  // A BOM followed by the declaration only: loaded, no root.
  const std::string declaration = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  ASSERT_TRUE(XmlLoadBuffer(doc, declaration.data(), declaration.size()));
  EXPECT_FALSE(XmlGetRoot(doc));

  // Only the mark: the conversion yields nothing, which is an empty document.
  ASSERT_TRUE(XmlLoadBuffer(doc, "\xEF\xBB\xBF", 3));
  EXPECT_FALSE(XmlGetRoot(doc));

  const std::string rooted = "\xEF\xBB\xBF<a>\xE2\x82\xAC</a>";
  ASSERT_TRUE(XmlLoadBuffer(doc, rooted.data(), rooted.size()));
  // The mark is gone from the text and the three bytes have become a single unit.
  EXPECT_EQ(std::u16string(XmlGetText(XmlGetRoot(doc))), u"\u20AC");

  // Two bytes are too short to be a mark: they are converted and are not markup.
  ASSERT_FALSE(XmlLoadBuffer(doc, "\xEF\xBB", 2));
  EXPECT_EQ(Utf8(XmlGetError(doc)), "Expected start tag");
}

// The file is converted as MultiByteToWideChar converts it whole, whatever stands
// around its letters beyond ASCII: each snippet after every number of ASCII
// characters up to two blocks of thirty-two (the widest widening), inside an element
// and at the very end of a file cut off in its root.
TEST(XmlReaderTest, ConversionMatchesTheWholeFileConversion) {
  const struct {
    const char* what;
    // A literal is split after an escape where the next letter is a hex digit: without the split,
    // \xA9 followed by b would be read as one longer escape.
    std::string bytes;
  } snippets[] = {
      {"two-byte letters", "\xC3\xA9t\xC3\xA9"},
      {"three-byte letters run on", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      {"four-byte letter", "\xF0\x9F\x8E\xB5"},
      {"letters and ASCII alternating", "a\xC3\xA9" "b\xC3\xA9" "c\xC3\xA9" "d\xC3\xA9" "e\xC3\xA9" "f\xC3\xA9" "g\xC3\xA9" "h\xC3\xA9" "i"},
      {"ASCII runs of fifteen and sixteen between letters",
       "\xC3\xA9" + std::string(15, 'x') + "\xC3\xA9" + std::string(16, 'y') + "\xC3\xA9"},
      {"sequence cut short by ASCII", "\xE2\x82z"},
      {"sequence cut short by a lead byte", "\xE2\x82\xE2\x82\xAC"},
      {"lone continuation bytes", "\x80\xBF\x80"},
      {"overlong and surrogate forms", "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80"},
      {"bytes that start no sequence", "\xF8\xFF\xFE"},
      {"sequence cut short by the end", "\xF0\x9F\x8E"},
  };
  for (const auto& snippet : snippets) {
    // Moves the snippet one byte at a time, so its sequences fall at the different places within a
    // block and across block ends.
    for (std::size_t before = 0; before <= 64; ++before) {
      SCOPED_TRACE(std::string(snippet.what) + ", after " + std::to_string(before));
      const std::string text = std::string(before, 'q') + snippet.bytes;
      // UTF-8 does not convert to more UTF-16 units than it has bytes, so a buffer of that size is
      // sufficient; the outer resize cuts it to the count returned.
      std::u16string expected(text.size(), u'\0');
      // With flags of 0, malformed bytes are replaced instead of refusing the whole text, so the
      // broken snippets have an expected result too.
      expected.resize(static_cast<std::size_t>(MultiByteToWideChar(
          CP_UTF8, 0, text.data(), static_cast<int>(text.size()), expected.data(), static_cast<int>(expected.size()))));
      // The second input leaves the root open, which is allowed, so the snippet's last byte is the
      // last byte of the buffer and a sequence cut short there has nothing after it.
      for (const std::string& input : {"<a>" + text + "</a>", "<a>" + text}) {
        XmlDocument doc;
        ASSERT_TRUE(XmlLoadBuffer(doc, input.data(), input.size())) << Utf8(XmlGetError(doc));
        // Both sides are escaped so that a mismatch prints readable code units.
        EXPECT_EQ(Utf8(XmlGetText(XmlGetRoot(doc))), Utf8(expected));
        // The opening tag is 3 units. What follows the text is 4 for the closed input and 0 for
        // the open one, both ASCII, so bytes and units agree there.
        EXPECT_EQ(doc.textLength, 3 + expected.size() + (input.size() - 3 - text.size()));
      }
    }
  }
}

// The length is measured eight units at a time from aligned addresses: every start
// within a block and every length across block ends, and units that end nothing
// (values above 0xFF, 0xFF00) before the terminator.
TEST(XmlReaderTest, TextLengthAtEveryAlignment) {
  std::vector<WCHAR> buffer(96, u'x');
  // Sixteen starts cover two blocks of eight units.
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t length = 0; length < 40; ++length) {
      // Refilling the whole buffer wipes the terminator of the round before. The filler units have
      // a zero low byte, so a search that looked at single bytes would stop too early.
      std::fill(buffer.begin(), buffer.end(), static_cast<WCHAR>(length % 2 ? 0xFF00 : 0x0100));
      // The furthest index is 15 + 39 = 54, which leaves filler behind the terminator in the 96
      // units.
      buffer[start + length] = 0;
      EXPECT_EQ(XmlTextLength(buffer.data() + start), length) << start << " " << length;
    }
  }
}

TEST(XmlReaderTest, ReloadAndFree) {
  XmlDocument doc;
  ASSERT_TRUE(XmlLoadBuffer(doc, "<a/>", 4));
  // Only two bytes are passed, so the reader sees "<a" and the input ends in a name.
  ASSERT_FALSE(XmlLoadBuffer(doc, "<a>", 2));
  // The failed load has dropped the document loaded before it.
  EXPECT_FALSE(XmlGetRoot(doc));
  ASSERT_TRUE(XmlLoadBuffer(doc, "<b/>", 4));
  EXPECT_EQ(std::u16string(XmlGetName(XmlGetRoot(doc))), u"b");
  // A successful load also clears the message of the failure before it.
  EXPECT_EQ(Utf8(XmlGetError(doc)), "");
  XmlFreeDocument(doc);
  EXPECT_FALSE(XmlGetRoot(doc));
  // The document can be used again after XmlFreeDocument; the load fails only because there are no
  // bytes, with the message an empty file gets.
  EXPECT_FALSE(XmlLoadBuffer(doc, "", 0));
  EXPECT_EQ(Utf8(XmlGetError(doc)), "File is empty");
}

}  // namespace
