// Dialog templates: the reader and the writer agree on every field, ordinals included.
#include <gtest/gtest.h>

#include <win32/dialog_template.h>

#include <algorithm>
#include <vector>

namespace {

using platform::win32::BuildDialogTemplate;
using platform::win32::ParseDialogTemplate;

void Word(std::vector<BYTE>& b, WORD v) {
  b.push_back(static_cast<BYTE>(v));
  b.push_back(static_cast<BYTE>(v >> 8));
}
void Dword(std::vector<BYTE>& b, DWORD v) {
  Word(b, static_cast<WORD>(v));
  Word(b, static_cast<WORD>(v >> 16));
}
void Text(std::vector<BYTE>& b, const std::u16string& s) {
  for (char16_t c : s) Word(b, c);
  Word(b, 0);
}

// A classic template whose dialog class is ordinal 0 and whose one item has the
// Button ordinal as class and ordinal 0 as title.
std::vector<BYTE> WithOrdinalZero() {
  std::vector<BYTE> b;
  Dword(b, WS_POPUP);
  Dword(b, 0);
  Word(b, 1);  // items
  for (int i = 0; i < 4; ++i) Word(b, 10);
  Word(b, 0);  // no menu
  Word(b, 0xFFFF);
  Word(b, 0);  // class: ordinal 0
  Text(b, u"Title");
  while (b.size() % 4) b.push_back(0);
  Dword(b, WS_CHILD);
  Dword(b, 0);
  for (int i = 0; i < 4; ++i) Word(b, 5);
  Word(b, 42);  // id
  Word(b, 0xFFFF);
  Word(b, 0x80);  // Button
  Word(b, 0xFFFF);
  Word(b, 0);  // title: ordinal 0
  Word(b, 0);  // no creation data
  return b;
}

TEST(DialogTemplate, OrdinalsReadAndWriteByOneRule) {
  const std::vector<BYTE> bytes = WithOrdinalZero();
  auto t = ParseDialogTemplate(bytes.data(), bytes.size());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->className, u"");  // a class ordinal, 0 too, is the dialog class
  EXPECT_EQ(t->title, u"Title");
  ASSERT_EQ(t->items.size(), 1u);
  EXPECT_EQ(t->items[0].className, u"Button");
  EXPECT_EQ(t->items[0].title, u"#0");
  EXPECT_EQ(t->items[0].id, 42u);

  // Written back, the item keeps its ordinal title in the same layout, and reading
  // that gives the same template.
  std::vector<BYTE> again = BuildDialogTemplate(*t);
  auto u = ParseDialogTemplate(again.data(), again.size());
  ASSERT_TRUE(u);
  EXPECT_EQ(u->title, t->title);
  ASSERT_EQ(u->items.size(), 1u);
  EXPECT_EQ(u->items[0].title, u"#0");
  EXPECT_EQ(u->items[0].className, u"Button");
  EXPECT_EQ(u->items[0].id, 42u);
  // The title goes back as ordinal 0 (not as the text "#" and a NUL), then no data.
  EXPECT_TRUE(std::equal(again.end() - 6, again.end(), bytes.end() - 6));
}

// Class names written as text that read like an ordinal ("#" and a number) stay text
// both ways, for the dialog and for an item, in both layouts; an item's title in that
// spelling is a resource number and goes out as an ordinal.
TEST(DialogTemplate, ClassNamesSpeltLikeOrdinalsStayNames) {
  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended);
    platform::win32::DialogTemplate t;
    t.extended = extended;
    t.style = WS_POPUP;
    t.className = u"#21";
    t.title = u"Title";
    platform::win32::DialogItem item;
    item.style = WS_CHILD;
    item.className = u"#128";
    item.title = u"#7";
    t.items.push_back(item);

    const std::vector<BYTE> once = BuildDialogTemplate(t);
    auto back = ParseDialogTemplate(once.data(), once.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->className, u"#21");
    ASSERT_EQ(back->items.size(), 1u);
    EXPECT_EQ(back->items[0].className, u"#128");
    EXPECT_EQ(back->items[0].title, u"#7");
    EXPECT_EQ(BuildDialogTemplate(*back), once);
    // The title is the ordinal 7, then no creation data.
    const std::vector<BYTE> tail = {0xFF, 0xFF, 7, 0, 0, 0};
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), once.end() - 6));
  }
}

TEST(DialogTemplate, TruncatedTemplatesAreRefused) {
  const std::vector<BYTE> bytes = WithOrdinalZero();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ParseDialogTemplate(bytes.data(), n));
  }
}

}  // namespace
