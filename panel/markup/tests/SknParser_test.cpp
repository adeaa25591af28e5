/*
 * Checks how the parser turns dictionary and markup files into calls on a listener, and that no
 * object outlives a load, a failed one included. The listener makes fake elements and counted
 * dictionary nodes and appends a text line for each element call that succeeds, so a test compares
 * strings instead of inspecting objects. A typical test writes files into a scratch folder, loads
 * dictionaries, parses a markup file, and then reads the properties of an element by its number.
 * Numbers follow the order of creation from 1, while elements that a test makes itself use 100.
 * Static live counters are shared by all elements and nodes and are checked again after each
 * fixture test, once the parser is released.
 */
#include "SknParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "MarkupTestSupport.h"
#include "XmlObject.h"
#include "platform/testing.h"
#include "platform/win32_test.h"

namespace {

// Works per UTF-16 code unit: a unit from 0x80 up becomes one '?', so a surrogate pair gives two.
// That is enough here because the compared names and values are ASCII.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// What the parser made an element do, one line per call, shared by all elements of
// a load: "new Button#2<#1", "#2 Width=40", "attrs #2", "control #2", "end #1".
using Log = std::vector<std::string>;

// An element as the controller makes them: linked into its parent when created,
// released with its children.
class FakeElement final : public ISknObject {
 public:
  // The element operations the parser does not use.
  int SetAttribute(LPCWSTR, LPCWSTR) override { return 0; }
  void Complete() override {}
  std::u16string GetTypeName() override { return std::u16string(); }
  void SetId(int) override {}
  void SetParent(ISknObject*) override {}
  IxSkinObject* GetSkinObject() override { return nullptr; }
  ISknObject* GetParent() override { return nullptr; }
  SIZE GetSize() override { return SIZE{0, 0}; }
  // A parent may be null, as for the wrappers and stack parents of the tests. Otherwise the new
  // element is entered in the parent's list exactly once, which Release relies on to find it.
  FakeElement(Log* log, int id, FakeElement* parent) : log_(log), id_(id), parent_(parent) {
    if (parent_ != nullptr) parent_->children_.push_back(this);
    ++live;
  }
  int CreateControl() override {
    log_->push_back("control #" + std::to_string(id_));
    return 0;
  }
  // Unlinks itself first, so that the parent does not keep a dangling pointer. The loop over the
  // children ends because each child's Release removes that child from children_; with two
  // children, the second goes first, then the first. It ends in delete this, so it may only be
  // called on elements made with new.
  void Release() override {
    if (parent_ != nullptr) {
      auto& siblings = parent_->children_;
      siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    }
    while (!children_.empty()) children_.back()->Release();
    delete this;
  }
  int Id() const { return id_; }
  // Public for the callers' own elements on the stack; made ones go through Release.
  ~FakeElement() { --live; }

  // Counts stack elements too, which is why tests with a parent on the stack expect 1 and not 0
  // after a failed parse. The destructor does not release children, so those must be released
  // before a stack parent goes out of scope.
  static int live;

 private:
  // Borrowed from the listener that records the load, so the listener has to outlive its elements.
  Log* log_;
  int id_;
  FakeElement* parent_;
  std::vector<FakeElement*> children_;
};
int FakeElement::live = 0;

// Dictionary nodes that count themselves, so that a test can see every one freed.
class CountedNode : public CXmlObject {
 public:
  CountedNode() { ++live; }
  static int live;

 protected:
  // Being protected, it keeps test code from deleting a node directly or placing one on the stack.
  ~CountedNode() override { --live; }
};
int CountedNode::live = 0;

// A type of its own lets EXPECT_THROW tell the planned failure from any other runtime_error.
struct ListenerFailure : std::runtime_error {
  ListenerFailure() : std::runtime_error("listener failed") {}
};

// Each element call runs Step before it does anything else. A call chosen to fail therefore makes
// no element and leaves no log line, and whatever is alive afterwards comes from earlier calls.
class RecordingListener : public ISknParserListener {
 public:
  ISknObject* CreateElement(LPCWSTR tag, ISknObject* parent) override {
    Step();
    // An unknown tag still counts as a call and is logged as "none", without a number being used
    // up, so the numbers of later elements do not shift.
    if (unknown.count(Narrow(tag)) != 0) {
      log.push_back("none " + Narrow(tag));
      return nullptr;
    }
    // The downcast holds because every parent comes either from this method or from a test, and
    // both make FakeElement objects.
    auto* p = static_cast<FakeElement*>(parent);
    // The constructor links the element into its parent at once, so releasing the parent also
    // frees it if a later call of the same load throws.
    auto* element = new FakeElement(&log, nextId++, p);
    log.push_back("new " + Narrow(tag) + "#" + std::to_string(element->Id()) + "<#" +
                  (p != nullptr ? std::to_string(p->Id()) : std::string("-")));
    return element;
  }
  int SetElementAttribute(ISknObject* element, LPCWSTR name, LPCWSTR value) override {
    Step();
    log.push_back(Tag(element) + " " + Narrow(name) + "=" + Narrow(value));
    return 1;
  }
  void EndElementAttributes(ISknObject* element) override {
    Step();
    log.push_back("attrs " + Tag(element));
  }
  void EndElement(ISknObject* element) override {
    Step();
    log.push_back("end " + Tag(element));
  }
  IXmlObject* CreateXmlNode(LPCWSTR name) override {
    // Nodes are counted apart from element calls. The counter is raised before the comparison, so
    // the first call is number 1 and a failNodeAt of 0 never matches. The throw comes before the
    // node is made, so the failing call itself adds nothing to the live count.
    if (++nodeCalls == failNodeAt) throw ListenerFailure();
    if (noNode.count(Narrow(name)) != 0) return nullptr;
    return new CountedNode;
  }

  // The properties set on element `id`, in order: "Width=40 Height=30".
  std::string PropertiesOf(int id) const {
    // The trailing space keeps "#1 " from matching the lines of "#100". Lines such as "attrs #1"
    // or "new Button#1<#100" start with a word and so do not match either.
    const std::string prefix = "#" + std::to_string(id) + " ";
    std::string out;
    for (const std::string& line : log) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      if (!out.empty()) out += ' ';
      out += line.substr(prefix.size());
    }
    return out;
  }

  Log log;
  int nextId = 1;
  // Tags for which CreateElement returns null.
  std::set<std::string> unknown;
  // Element names for which CreateXmlNode returns null.
  std::set<std::string> noNode;
  // The element call (CreateElement, SetElementAttribute, EndElementAttributes,
  // EndElement) or the CreateXmlNode call, counted from 1, that throws; 0: none.
  int failAt = 0;
  int calls = 0;
  int failNodeAt = 0;
  int nodeCalls = 0;

 private:
  void Step() {
    // Exactly one call fails, as the counter moves past failAt afterwards. To repeat a failure, a
    // test has to set calls back to 0.
    if (++calls == failAt) throw ListenerFailure();
  }
  static std::string Tag(ISknObject* element) {
    // A null element is written out instead of being dereferenced, so that it shows up as a
    // difference in the compared log.
    return element != nullptr ? "#" + std::to_string(static_cast<FakeElement*>(element)->Id()) : "#null";
  }
};

class SknParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parser_ = CSknParser::Create(&listener_);
    ASSERT_NE(parser_, nullptr);
    // Relative Source names in the dictionaries are thereby looked up in the scratch folder. Every
    // parser made later in a test needs the same call.
    parser_->SetBaseFolder(WidePath(folder_.Path() + "/").c_str());
  }
  void TearDown() override {
    // Has to come before the counts, since loaded dictionary nodes live as long as the parser. A
    // test that releases the parser itself sets parser_ to null, which avoids a second release
    // here.
    if (parser_ != nullptr) parser_->Release();
    EXPECT_EQ(CountedNode::live, 0) << "dictionary nodes left";
    EXPECT_EQ(FakeElement::live, 0) << "elements left";
  }

  // Writes the merged dictionaries (file name, content) and a top file naming them
  // in order, then loads it.
  void LoadDictionaries(const std::vector<std::pair<std::string, std::string>>& files) {
    // The order of the files matters, because the first dictionary that serves a tag supplies its
    // type style. The top file always has the same name, so a further call overwrites it; some
    // tests load it again by that name.
    std::string top = "<ResourceDictionary.MergedDictionaries>\n";
    for (const auto& [name, content] : files) {
      folder_.Write(name, content);
      top += "  <ResourceDictionary Source=\"" + name + "\" />\n";
    }
    top += "</ResourceDictionary.MergedDictionaries>\n";
    // A failing ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(parser_->LoadDictionary(Path(Write("DesignDictResource.skn", top))), 1);
  }

  std::string Write(const std::string& name, const std::string& text) { return folder_.Write(name, text); }
  LPCWSTR Path(const std::string& host) {
    // The returned pointer refers to path_ and is valid only until the next call, so two results
    // cannot be used side by side. A path needed for longer must be copied, as the listener that
    // loads during a parse does.
    path_ = WidePath(host);
    return path_.c_str();
  }

  // Parses `markup` into a wrapper the test owns (id 100), without a placement.
  ISknObject* ParseInto(FakeElement*& wrapper, const std::string& markup) {
    // The wrapper is assigned before the parse, so the caller can release it whatever the parse
    // returns. With a null placement the wrapper takes the part of the root element, and the
    // children are made below it.
    wrapper = new FakeElement(&listener_.log, 100, nullptr);
    return parser_->ParseFile(Path(Write("window.skn", markup)), wrapper, nullptr);
  }

  platform::testing::ScratchFolder folder_;
  RecordingListener listener_;
  CSknParser* parser_ = nullptr;
  std::u16string path_;
};

// ---- Styles ----------------------------------------------------------------------

TEST_F(SknParserTest, PropertiesComeInTheirFixedOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> dictionaries;
    const char* element;  // the one child of the window
    // The whole sequence of properties set on the child, repeats included; a later value for the
    // same name does not erase the earlier one from the log.
    const char* expected;
  };
  // A root named ControlStyles supplies setters for every element, even for one like Slider that
  // no dictionary serves by its tag.
  const std::string control = "<ControlStyles><Setter Property=\"Cursor\" Value=\"Arrow\" /></ControlStyles>";
  const std::string buttons =
      "<ButtonStyles>"
      "  <Setter Property=\"Width\" Value=\"80\" />"
      "  <Style Key=\"Big\"><Setter Property=\"Width\" Value=\"60\" /><Setter Property=\"Height\" Value=\"30\" />"
      "  </Style>"
      "  <Style Key=\"Tall\"><Setter Property=\"Height\" Value=\"90\" /></Style>"
      "</ButtonStyles>";
  // A named style leaves out properties that the element itself has as attributes, wherever they
  // stand: Style="Big" with Width="40" gives Height=30 but not Width=60. The type style is not
  // filtered, so Width=80 still comes first. Nor are two named styles filtered against each other,
  // so Tall and Big both set Height. The Style attribute itself is not passed on. A Setter counts
  // only with exactly the attributes Property and Value, in that order and case; child elements in
  // it do no harm.
  const Case cases[] = {
      {"control style, type style, then the attributes",
       {{"c.skn", control}, {"b.skn", buttons}},
       "<Button Name=\"Ok\" Width=\"10\" />",
       "Cursor=Arrow Width=80 Name=Ok Width=10"},
      {"the first dictionary serving the tag gives the type style",
       {{"r.skn", "<RadioButtonStyles><Setter Property=\"Width\" Value=\"13\" /></RadioButtonStyles>"},
        {"b.skn", buttons}},
       "<Button />",
       "Width=13"},
      {"even when that first one holds no Setter",
       {{"r.skn", "<RadioButtonStyles><Other /></RadioButtonStyles>"}, {"b.skn", buttons}},
       "<Button />",
       ""},
      {"a tag that no dictionary serves gets the control style only",
       {{"c.skn", control}, {"b.skn", buttons}},
       "<Slider />",
       "Cursor=Arrow"},
      {"setters of another form and styles are not the type style",
       {{"b.skn",
         "<ButtonStyles>"
         "<Setter Value=\"1\" Property=\"Left\" />"
         "<Setter Property=\"Top\" />"
         "<Setter Property=\"Top\" Value=\"2\" Extra=\"x\" />"
         "<Setter property=\"Top\" Value=\"3\" />"
         "<Setter Property=\"Left\" Values=\"6\" />"
         "<Style Key=\"K\"><Setter Property=\"Top\" Value=\"4\" /></Style>"
         "<Setter Property=\"Top\" Value=\"5\"><Inner /></Setter>"
         "</ButtonStyles>"}},
       "<Button />",
       "Top=5"},
      {"the element's own attribute wins over its style, written after the Style",
       {{"b.skn", buttons}},
       "<Button Style=\"Big\" Width=\"40\" />",
       "Width=80 Height=30 Width=40"},
      {"and written before it",
       {{"b.skn", buttons}},
       "<Button Width=\"40\" Style=\"Big\" />",
       "Width=80 Width=40 Height=30"},
      {"a named style comes in at the place of the Style attribute",
       {{"b.skn", buttons}},
       "<Button Name=\"a\" Style=\"Tall\" Tag=\"z\" />",
       "Width=80 Name=a Height=90 Tag=z"},
      {"an unknown key adds nothing", {{"b.skn", buttons}}, "<Button Style=\"big\" />", "Width=80"},
      {"named styles are looked up only in dictionaries serving the tag",
       {{"t.skn",
         "<TextBlockStyles><Style Key=\"Big\"><Setter Property=\"Left\" Value=\"7\" /></Style></TextBlockStyles>"}},
       "<Button Style=\"Big\" />",
       ""},
      {"the first style with the key in load order is the one",
       {{"x.skn", "<ButtonExtra><Style Key=\"Tall\"><Setter Property=\"Height\" Value=\"1\" /></Style></ButtonExtra>"},
        {"b.skn", buttons}},
       "<Button Style=\"Tall\" />",
       "Height=1"},
      {"a Style without attributes is never found, one with an empty key is",
       {{"b.skn",
         "<ButtonStyles><Style><Setter Property=\"Left\" Value=\"1\" /></Style>"
         "<Style Key=\"\"><Setter Property=\"Left\" Value=\"2\" /></Style></ButtonStyles>"}},
       "<Button Style=\"\" />",
       "Left=2"},
      {"a style's setters of another form are left out",
       {{"b.skn",
         "<ButtonStyles><Style Key=\"S\"><Setter Value=\"1\" Property=\"Left\" />"
         "<Setter Property=\"Top\" Value=\"2\" /></Style></ButtonStyles>"}},
       "<Button Style=\"S\" />",
       "Top=2"},
      {"a style cannot set the Style attribute of an element that has one",
       {{"b.skn",
         "<ButtonStyles><Style Key=\"S\"><Setter Property=\"Style\" Value=\"T\" />"
         "<Setter Property=\"Top\" Value=\"2\" /></Style></ButtonStyles>"}},
       "<Button Style=\"S\" />",
       "Top=2"},
      {"every Style attribute of a tag is expanded",
       {{"b.skn", buttons}},
       "<Button Style=\"Tall\" Style=\"Big\" />",
       "Width=80 Height=90 Width=60 Height=30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Dictionaries add up within one parser, so each case needs a new one. The log and the
    // numbering start over as well, which makes the Button or Slider of each case #1 again.
    parser_->Release();
    parser_ = CSknParser::Create(&listener_);
    parser_->SetBaseFolder(WidePath(folder_.Path() + "/").c_str());
    listener_.log.clear();
    listener_.nextId = 1;
    LoadDictionaries(c.dictionaries);
    FakeElement* wrapper = nullptr;
    EXPECT_EQ(ParseInto(wrapper, std::string("<Window>") + c.element + "</Window>"), wrapper);
    EXPECT_EQ(listener_.PropertiesOf(1), c.expected);
    // Frees the child along with the wrapper, so the next case starts without elements.
    wrapper->Release();
  }
}

TEST_F(SknParserTest, TypeWordsMatchAsCaseSensitiveSubstrings) {
  LoadDictionaries({{"a.skn", "<AllButtons><Setter Property=\"Tag\" Value=\"any\" /></AllButtons>"},
                    {"p.skn", "<panelStyles><Setter Property=\"Tag\" Value=\"lower\" /></panelStyles>"}});
  FakeElement* wrapper = nullptr;
  // The tag is searched for in the root name of the dictionary, not the other way round.
  // "AllButtons" contains both "Button" and "Buttons", so elements 1 and 4 take its setter.
  ParseInto(wrapper, "<Window><Button /><RepeatButton /><Panel /><Buttons /></Window>");
  EXPECT_EQ(listener_.PropertiesOf(1), "Tag=any");
  EXPECT_EQ(listener_.PropertiesOf(2), "");  // "RepeatButton" is not in "AllButtons"
  EXPECT_EQ(listener_.PropertiesOf(3), "");  // "Panel" is not "panel"
  EXPECT_EQ(listener_.PropertiesOf(4), "Tag=any");
  wrapper->Release();
}

// ---- Dictionaries ----------------------------------------------------------------

TEST_F(SknParserTest, MergedDictionariesResolveAgainstTheBaseFolder) {
  platform::testing::ScratchFolder drive("drive");
  // The drive mapping is kept outside the fixture, so the test clears it at its end to keep it
  // from reaching other tests.
  platform::win32::test::SetDriveRoot('S', drive.Path());
  drive.Write("Skins/Extra.skn", "<SliderStyles><Setter Property=\"Tag\" Value=\"drive\" /></SliderStyles>");
  Write("sub/Buttons.skn", "<ButtonStyles><Setter Property=\"Tag\" Value=\"relative\" /></ButtonStyles>");
  // Second-level sources are not followed.
  Write("Nested.skn",
        "<ResourceDictionary.MergedDictionaries><D Source=\"Deeper.skn\" /></ResourceDictionary.MergedDictionaries>");
  Write("Deeper.skn", "<ShapeStyles><Setter Property=\"Tag\" Value=\"deeper\" /></ShapeStyles>");
  // The source is the value of the first attribute, whatever the tag and the attribute are called:
  // the Anything entry loads the S: path and not ignored.skn. An entry without attributes is
  // passed over.
  const std::string top =
      "<ResourceDictionary.MergedDictionaries>\n"
      "  <ResourceDictionary Source=\"sub/Buttons.skn\" />\n"
      "  <Skipped />\n"
      "  <Anything Whatever=\"S:\\Skins\\Extra.skn\" Source=\"ignored.skn\" />\n"
      "  <ResourceDictionary Source=\"Missing.skn\" />\n"
      "  <ResourceDictionary Source=\"Nested.skn\" />\n"
      "</ResourceDictionary.MergedDictionaries>\n";
  EXPECT_EQ(parser_->LoadDictionary(Path(Write("DesignDictResource.skn", top))), 1);
  // A source that cannot be opened does not fail the load, but it is reported. The message is
  // still there although Nested.skn was handled after the missing file.
  EXPECT_NE(Narrow(parser_->LastError()).find("Missing.skn"), std::string::npos) << Narrow(parser_->LastError());

  FakeElement* wrapper = nullptr;
  ParseInto(wrapper, "<Window><Button /><Slider /><Shape /></Window>");
  EXPECT_EQ(listener_.PropertiesOf(1), "Tag=relative");
  EXPECT_EQ(listener_.PropertiesOf(2), "Tag=drive");
  EXPECT_EQ(listener_.PropertiesOf(3), "");
  wrapper->Release();
  platform::win32::test::ClearDriveRoots();
}

TEST_F(SknParserTest, DictionaryLoads) {
  struct Case {
    const char* what;
    const char* top;  // null: no top file
    int result;
    const char* buttonGets;  // what a Button then takes from the dictionaries
  };
  Write("b.skn", "<ButtonStyles><Setter Property=\"Tag\" Value=\"b\" /></ButtonStyles>");
  Write("empty.skn", "");
  // Malformed because the Setter is never closed before the end tag of the root.
  Write("broken.skn", "<ButtonStyles><Setter Property=\"Tag\" Value=\"x\" ></ButtonStyles>");
  // The result depends on the top file alone: 0 if it yields no root element, and 1 as soon as it
  // does, even if nothing gets merged. Only the exact root name
  // ResourceDictionary.MergedDictionaries leads to its sources being loaded. The reader takes
  // single quotes around an attribute value as malformed, which is what the second case uses.
  const Case cases[] = {
      {"a missing top file", nullptr, 0, ""},
      {"a malformed top file",
       "<ResourceDictionary.MergedDictionaries><D Source='b.skn' /></ResourceDictionary.MergedDictionaries>", 0, ""},
      {"a top file without elements", "<?xml version=\"1.0\"?><!-- nothing -->", 0, ""},
      {"another root loads but adds nothing, not even its own setters",
       "<ButtonDictionary><Setter Property=\"Tag\" Value=\"top\" /><D Source=\"b.skn\" /></ButtonDictionary>", 1, ""},
      {"sources that cannot be read are skipped",
       "<ResourceDictionary.MergedDictionaries><D Source=\"empty.skn\" /><D Source=\"broken.skn\" />"
       "<D Source=\"\" /><D Source=\"b.skn\" /></ResourceDictionary.MergedDictionaries>",
       1, "Tag=b"},
      {"the root name is compared whole",
       "<ResourceDictionary.MergedDictionaries2><D Source=\"b.skn\" /></ResourceDictionary.MergedDictionaries2>", 1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    parser_->Release();
    parser_ = CSknParser::Create(&listener_);
    parser_->SetBaseFolder(WidePath(folder_.Path() + "/").c_str());
    listener_.log.clear();
    listener_.nextId = 1;
    // absent.skn is never written, so its path names a file that does not exist.
    const std::string top = c.top != nullptr ? Write("top.skn", c.top) : folder_ / "absent.skn";
    EXPECT_EQ(parser_->LoadDictionary(Path(top)), c.result);
    if (c.result == 0) {
      EXPECT_FALSE(parser_->LastError().empty());
    }
    FakeElement* wrapper = nullptr;
    // Runs after failed loads too: the parser has to stay usable, only without anything from the
    // dictionaries.
    ParseInto(wrapper, "<Window><Button /></Window>");
    EXPECT_EQ(listener_.PropertiesOf(1), c.buttonGets);
    wrapper->Release();
  }
}

TEST_F(SknParserTest, LoadingAgainAppendsDictionaries) {
  LoadDictionaries({{"r.skn", "<RadioButtonStyles><Setter Property=\"Tag\" Value=\"radio\" /></RadioButtonStyles>"}});
  // Rewrites the top file, yet RadioButtonStyles from the first load stays in front. Its name
  // contains "Button", so the Button still takes "radio" and not the setter of b.skn, while the
  // Slider is served by the second load.
  LoadDictionaries({{"b.skn", "<ButtonStyles><Setter Property=\"Tag\" Value=\"button\" /></ButtonStyles>"},
                    {"s.skn", "<SliderStyles><Setter Property=\"Tag\" Value=\"slider\" /></SliderStyles>"}});
  FakeElement* wrapper = nullptr;
  ParseInto(wrapper, "<Window><Button /><Slider /></Window>");
  EXPECT_EQ(listener_.PropertiesOf(1), "Tag=radio");
  EXPECT_EQ(listener_.PropertiesOf(2), "Tag=slider");
  wrapper->Release();
}

TEST_F(SknParserTest, DictionaryNodesAreBuiltThroughTheListener) {
  // A node the listener cannot make is left out with its subtree; a missing root
  // node fails the file.
  listener_.noNode = {"Style"};
  LoadDictionaries({{"b.skn",
                     "<ButtonStyles><Setter Property=\"Left\" Value=\"1\" />"
                     "<Style Key=\"S\"><Setter Property=\"Top\" Value=\"2\" /></Style></ButtonStyles>"}});
  EXPECT_GT(CountedNode::live, 0);
  // Replaces the earlier set, so Style nodes could be made again, but now the top file gets no
  // root node. The reload returns 0 and the dictionaries of the first load remain in use.
  listener_.noNode = {"ResourceDictionary.MergedDictionaries"};
  EXPECT_EQ(parser_->LoadDictionary(Path(folder_ / "DesignDictResource.skn")), 0);

  FakeElement* wrapper = nullptr;
  ParseInto(wrapper, "<Window><Button Style=\"S\" /></Window>");
  // Style="S" finds nothing, because the Style node was dropped together with its Top setter. The
  // type setter next to it was kept.
  EXPECT_EQ(listener_.PropertiesOf(1), "Left=1");
  wrapper->Release();
  parser_->Release();
  parser_ = nullptr;
  EXPECT_EQ(CountedNode::live, 0);
}

TEST_F(SknParserTest, AFailingNodeFreesThePartialTrees) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"b.skn",
       "<ButtonStyles><Setter Property=\"Tag\" Value=\"b\" /><Style Key=\"K\"><Setter Property=\"Top\" "
       "Value=\"2\" /></Style></ButtonStyles>"},
      {"s.skn", "<SliderStyles><Setter Property=\"Tag\" Value=\"s\" /></SliderStyles>"}};
  LoadDictionaries(files);
  // The counter was 0 before the single load above, so this is the number of nodes one full load
  // asks for, top file included.
  const int perLoad = listener_.nodeCalls;
  const int loaded = CountedNode::live;
  // The same parser goes through all rounds. A round that fails in s.skn has already completed
  // b.skn, which stays loaded, so the live count may grow and is only compared with a lower bound.
  // Nodes of partial trees would show up in the final count, after the parser is gone.
  for (int n = 1; n <= perLoad; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    listener_.nodeCalls = 0;
    listener_.failNodeAt = n;
    EXPECT_THROW(parser_->LoadDictionary(Path(folder_ / "DesignDictResource.skn")), ListenerFailure);
    // Dictionaries completed before the failure stay loaded and whole.
    EXPECT_GE(CountedNode::live, loaded);
  }
  listener_.failNodeAt = 0;
  parser_->Release();
  parser_ = nullptr;
  EXPECT_EQ(CountedNode::live, 0);
}

// ---- Files -------------------------------------------------------------------------

TEST_F(SknParserTest, AFileWalksEveryElementInDocumentOrder) {
  LoadDictionaries({{"c.skn", "<ControlStyles><Setter Property=\"Cursor\" Value=\"Arrow\" /></ControlStyles>"}});
  listener_.unknown = {"Window"};  // below the root: skipped with its subtree
  FakeElement* wrapper = nullptr;
  // The root's own tag never reaches CreateElement, so the unknown "Window" matters only for the
  // inner one. An unknown element does not stop the parse: its Button is not made, and the Image
  // after it becomes #3. An element below the root gets EndElementAttributes after its properties
  // and before its children are made; EndElement comes once, for the root.
  EXPECT_EQ(ParseInto(wrapper,
                      "<Window Name=\"Main\">\n"
                      "  <Canvas Name=\"A\"><Button Name=\"B\" /><Window><Button Name=\"Hidden\" /></Window>"
                      "<Image /></Canvas>\n"
                      "  <TextBlock Text=\"x\" />\n"
                      "</Window>\n"),
            wrapper);
  // The wrapper stands for the root: styled and set, but neither made nor created.
  // clang-format off
  const Log expected = {
      "#100 Cursor=Arrow", "#100 Name=Main",
      "new Canvas#1<#100", "#1 Cursor=Arrow", "#1 Name=A", "attrs #1",
      "new Button#2<#1", "#2 Cursor=Arrow", "#2 Name=B", "attrs #2",
      "none Window",
      "new Image#3<#1", "#3 Cursor=Arrow", "attrs #3",
      "new TextBlock#4<#100", "#4 Cursor=Arrow", "#4 Text=x", "attrs #4",
      "end #100"};
  // clang-format on
  EXPECT_EQ(listener_.log, expected);
  wrapper->Release();
}

TEST_F(SknParserTest, APlacedRootIsMadeAtItsRectangle) {
  struct Case {
    const char* what;
    // Given as left, top, right, bottom; the parser turns it into Left, Top, Width and Height.
    RECT placement;
    const char* root;
    const char* expected;
  };
  // The rectangle is set first and the root's attributes follow. For {10, 20, 110, 70} the size is
  // 100 by 50, and Left="5" gives 10 + 5 = 15. Of "-3px" the leading number counts, so 10 - 3 = 7.
  // In the last case the width would be 4294967295 and is cut to 2147483647, and a Left of -5 from
  // the lowest value stays at -2147483648.
  const Case cases[] = {
      {"Left and Top of the root are offsets from the corner",
       {10, 20, 110, 70},
       "<Panel Left=\"5\" Name=\"P\" />",
       "Left=10 Top=20 Width=100 Height=50 Left=15 Name=P"},
      {"a Top that is no number counts as 0",
       {10, 20, 110, 70},
       "<Panel Top=\"abc\" Left=\"-3px\" />",
       "Left=10 Top=20 Width=100 Height=50 Top=20 Left=7"},
      {"a rectangle turned inside out gives negative sizes",
       {50, 50, 40, 10},
       "<Panel />",
       "Left=50 Top=50 Width=-10 Height=-40"},
      {"sums beyond 32 bits are clamped",
       {-2147483647 - 1, 0, 2147483647, 0},
       "<Panel Left=\"-5\" Top=\"99999999999\" />",
       "Left=-2147483648 Top=0 Width=2147483647 Height=0 Left=-2147483648 Top=2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    listener_.log.clear();
    listener_.nextId = 1;
    FakeElement parent(&listener_.log, 100, nullptr);
    ISknObject* root = parser_->ParseFile(Path(Write("panel.skn", c.root)), &parent, &c.placement);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(listener_.PropertiesOf(1), c.expected);
    // Created by the parser, not through EndElementAttributes, before the children.
    EXPECT_EQ(listener_.log.back(), "end #1");
    // The panels have no children, so the line just before "end #1" must be the creation of the
    // control.
    EXPECT_EQ(listener_.log[listener_.log.size() - 2], "control #1");
    EXPECT_EQ(std::count(listener_.log.begin(), listener_.log.end(), "attrs #1"), 0);
    // Must happen while the parent still exists, since Release removes the root from the parent's
    // list.
    root->Release();
  }
}

TEST_F(SknParserTest, APlacedRootTakesItsStylesBeforeItsRectangle) {
  LoadDictionaries({{"p.skn",
                     "<PanelStyles><Setter Property=\"Width\" Value=\"1\" />"
                     "<Style Key=\"S\"><Setter Property=\"Left\" Value=\"3\" /><Setter Property=\"Top\" Value=\"4\" />"
                     "</Style></PanelStyles>"}});
  FakeElement parent(&listener_.log, 100, nullptr);
  // Gives Left=10, Top=20 and a size of 20 by 20. The type style's Width=1 comes before these
  // four. Then Top="1" gives 20 + 1 = 21, and the style S adds Left=3, while its Top=4 is left out
  // because the element has its own Top.
  const RECT placement{10, 20, 30, 40};
  ISknObject* root = parser_->ParseFile(Path(Write("panel.skn", "<Panel Top=\"1\" Style=\"S\"><Button /></Panel>")),
                                        &parent, &placement);
  ASSERT_NE(root, nullptr);
  // The style's Left is taken as written, not as an offset.
  EXPECT_EQ(listener_.PropertiesOf(1), "Width=1 Left=10 Top=20 Width=20 Height=20 Top=21 Left=3");
  // The control of the placed root must exist before its first child is made.
  const Log tail(listener_.log.end() - 4, listener_.log.end());
  EXPECT_EQ(tail, (Log{"control #1", "new Button#2<#1", "attrs #2", "end #1"}));
  root->Release();
}

TEST_F(SknParserTest, FilesThatGiveNoRoot) {
  struct Case {
    const char* what;
    const char* markup;  // null: no file
    bool placed;
    const char* error;  // part of the last error
  };
  // No case may make an element, not even when the error comes deep in the file, as with the
  // cut-off Button. A syntax error therefore has to be found before the first call to the
  // listener. The only log line allowed is the "none" for the unknown root tag.
  const Case cases[] = {
      {"a missing file", nullptr, true, "Error opening file"},
      {"an empty file", "", true, "File is empty"},
      {"a malformed file", "<Window><Button Width=40 /></Window>", true, "Expected attribute value"},
      {"a cut-off element below the root's child", "<Window><Canvas><Button>", false, "Expected end-tag start"},
      {"a file without elements", "\xEF\xBB\xBF<?xml version=\"1.0\"?>", true, "holds no element"},
      {"a root tag the listener does not know", "<Dialog><Button /></Dialog>", true, "root tag \"Dialog\""},
      {"no element to parse into", "<Window />", false, "no element"},
  };
  listener_.unknown = {"Dialog"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    listener_.log.clear();
    FakeElement parent(&listener_.log, 100, nullptr);
    const std::string file = c.markup != nullptr ? Write("bad.skn", c.markup) : folder_ / "none.skn";
    const RECT placement{0, 0, 10, 10};
    // The case is recognized by its text, so changing that text in the table also changes which
    // parent is passed.
    const bool intoNothing = std::string(c.what) == "no element to parse into";
    EXPECT_EQ(parser_->ParseFile(Path(file), intoNothing ? nullptr : &parent, c.placed ? &placement : nullptr),
              nullptr);
    EXPECT_NE(Narrow(parser_->LastError()).find(c.error), std::string::npos) << Narrow(parser_->LastError());
    // Nothing was set on anything, and no element was left behind.
    for (const std::string& line : listener_.log) EXPECT_EQ(line.rfind("none ", 0), 0u) << line;
    // The one element left is the parent on the stack.
    EXPECT_EQ(FakeElement::live, 1);
  }
}

TEST_F(SknParserTest, NestingStopsAtTheReadersDepthLimit) {
  // Builds one chain of Canvas elements, each inside the one before, with the root as the first
  // level.
  auto nested = [](UINT32 levels) {
    std::string open, close;
    for (UINT32 i = 0; i < levels; ++i) {
      open += "<Canvas>";
      close = "</Canvas>" + close;
    }
    return open + close;
  };
  {
    FakeElement* wrapper = nullptr;
    EXPECT_EQ(ParseInto(wrapper, nested(kXmlMaxDepth)), wrapper);
    // The wrapper replaces the outermost Canvas: three levels would give two made elements plus
    // the wrapper, again three.
    EXPECT_EQ(FakeElement::live, static_cast<int>(kXmlMaxDepth));  // the wrapper and every level below the root
    wrapper->Release();
  }
  listener_.log.clear();
  FakeElement parent(&listener_.log, 100, nullptr);
  const RECT placement{0, 0, 1, 1};
  // One level more than the limit is refused as a whole. The empty log shows that the outer levels
  // were not made first and then released.
  EXPECT_EQ(parser_->ParseFile(Path(Write("deep.skn", nested(kXmlMaxDepth + 1))), &parent, &placement), nullptr);
  EXPECT_NE(Narrow(parser_->LastError()).find("nested too deeply"), std::string::npos);
  EXPECT_TRUE(listener_.log.empty());
  EXPECT_EQ(FakeElement::live, 1);
}

TEST_F(SknParserTest, AFailingListenerCallLeavesNothingBehind) {
  LoadDictionaries({{"c.skn",
                     "<ControlStyles><Setter Property=\"Cursor\" Value=\"Arrow\" />"
                     "<Style Key=\"S\"><Setter Property=\"Tag\" Value=\"t\" /></Style></ControlStyles>"}});
  const std::string markup = Write("window.skn",
                                   "<Canvas Name=\"Root\" Left=\"2\"><Canvas Style=\"S\"><Button /><Slider />"
                                   "</Canvas><Image Name=\"I\" /></Canvas>");
  const RECT placement{0, 0, 100, 100};
  // Both ways of loading are covered because ownership differs: a placed root is made by the
  // parser, which has to release it on failure, while otherwise the root is the caller's own
  // element.
  for (const bool placed : {true, false}) {
    // Count the calls of a whole load, then fail each of them in turn.
    listener_.failAt = 0;
    listener_.calls = 0;
    auto* whole = new FakeElement(&listener_.log, 100, nullptr);
    ASSERT_NE(parser_->ParseFile(Path(markup), whole, placed ? &placement : nullptr), nullptr);
    whole->Release();
    const int total = listener_.calls;
    // Guards against a loop that passes because it had hardly any calls to fail.
    ASSERT_GT(total, 10);
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE((placed ? "placed, call " : "into the parent, call ") + std::to_string(n));
      // The count must start at 0 in each round, or call n would not be the n-th call of this
      // parse. The parser itself is reused after every failure.
      listener_.calls = 0;
      listener_.failAt = n;
      // Made with new because it is given up through Release, which deletes it along with the
      // children made so far.
      auto* parent = new FakeElement(&listener_.log, 100, nullptr);
      EXPECT_THROW(parser_->ParseFile(Path(markup), parent, placed ? &placement : nullptr), ListenerFailure);
      // A placed root was released by the parser; what was made into the caller's
      // element goes with it.
      if (placed) {
        EXPECT_EQ(FakeElement::live, 1);
      }
      parent->Release();
      EXPECT_EQ(FakeElement::live, 0);
    }
  }
  listener_.failAt = 0;
}

// An element may load further dictionaries while it takes its properties (a nested
// load through the controller); the styles being applied stay valid, and the new
// dictionaries serve the elements after it.
TEST_F(SknParserTest, DictionariesLoadedDuringAParseServeTheElementsAfter) {
  // Load stands between two Tag setters on purpose: Tag=c2 can only arrive if the style being
  // applied survives the dictionary load in the middle of it.
  LoadDictionaries({{"c.skn",
                     "<ControlStyles><Setter Property=\"Tag\" Value=\"c1\" /><Setter Property=\"Load\" Value=\"now\" />"
                     "<Setter Property=\"Tag\" Value=\"c2\" /></ControlStyles>"}});
  Write("more.skn",
        "<ResourceDictionary.MergedDictionaries><D Source=\"b.skn\" /></ResourceDictionary.MergedDictionaries>");
  Write("b.skn", "<ButtonStyles><Setter Property=\"Width\" Value=\"9\" /></ButtonStyles>");
  class LoadingListener : public RecordingListener {
   public:
    int SetElementAttribute(ISknObject* element, LPCWSTR name, LPCWSTR value) override {
      if (parser != nullptr && Narrow(name) == "Load") {
        CSknParser* once = parser;
        // Cleared before the load, so only the first Load property triggers one. Later elements
        // get the same property from the control style and would otherwise append the dictionary
        // again.
        parser = nullptr;
        EXPECT_EQ(once->LoadDictionary(path.c_str()), 1);
      }
      return RecordingListener::SetElementAttribute(element, name, value);
    }
    CSknParser* parser = nullptr;
    std::u16string path;
  } listener;
  // The fixture's parser reports to listener_, so this listener needs a parser of its own. The top
  // file it loads was written by LoadDictionaries above.
  CSknParser* parser = CSknParser::Create(&listener);
  parser->SetBaseFolder(WidePath(folder_.Path() + "/").c_str());
  ASSERT_EQ(parser->LoadDictionary(Path(folder_ / "DesignDictResource.skn")), 1);
  listener.parser = parser;
  listener.path = WidePath(folder_ / "more.skn");
  auto* wrapper = new FakeElement(&listener.log, 100, nullptr);
  EXPECT_EQ(parser->ParseFile(Path(Write("w.skn", "<Window><Button /><Button /></Window>")), wrapper, nullptr),
            wrapper);
  // The load happens while the wrapper takes its control style, before either Button exists. Both
  // Buttons therefore get Width=9 from the new dictionary. The wrapper's tag "Window" does not
  // occur in "ButtonStyles", so it gets nothing more.
  EXPECT_EQ(listener.PropertiesOf(100), "Tag=c1 Load=now Tag=c2");
  EXPECT_EQ(listener.PropertiesOf(1), "Tag=c1 Load=now Tag=c2 Width=9");
  EXPECT_EQ(listener.PropertiesOf(2), "Tag=c1 Load=now Tag=c2 Width=9");
  wrapper->Release();
  // The parser goes before the local listener leaves its scope, and before TearDown counts the
  // dictionary nodes.
  parser->Release();
}

TEST(SknParserCreate, NeedsAListener) {
  // Without a listener there is nothing to make elements or nodes, so no parser is returned and
  // nothing has to be released.
  EXPECT_EQ(CreateSknParser(nullptr), nullptr);
  RecordingListener listener;
  ISknParser* parser = CreateSknParser(&listener);
  ASSERT_NE(parser, nullptr);
  parser->Release();
}

}  // namespace
