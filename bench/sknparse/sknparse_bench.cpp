// Parse time of a window's markup (about 400 elements) styled from 16 dictionaries,
// through the SKN parser with a listener that makes a small element per tag, against
// the XML reader alone reading the same file and every attribute of it in the same
// run; and the style dictionary load against the reader alone on the same files.
//
// The whole load of the same window through the SKN controller, making a skin
// control per element in a panel (and freeing them again, in the timed loop), and the
// decoding of the images its elements name (two PNG files per control, decoded once
// per element as each element loads its own) are reported apart, each against the
// reader alone on the markup.
// Prints each CPU-time ratio against its goal.
#include <benchmark/benchmark.h>
#include <bench/times_reporter.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <set>

#include "ISknParser.h"
#include "SkinCtrl.h"
#include "SkinDrawing.h"
#include "SkinShell.h"
#include "SknController.h"
#include "SknElementFactoryTesting.h"
#include "SknObject.h"
#include "SknParser.h"
#include "XmlObject.h"
#include "XmlReader.h"
#include "platform/gdi_test.h"

namespace {

// ---- The input -----------------------------------------------------------------

const char* const kTypes[] = {"Control",  "Button", "RadioButton",  "CheckBox",   "Slider",  "TextBlock",
                              "Image",    "Canvas", "ComboBox",     "Shape",      "TextBox", "Embed",
                              "SkinMenu", "Panel",  "RepeatButton", "ColorSelect"};
// The tags of the window's controls, in the order they repeat.
const char* const kControls[] = {"Button", "TextBlock", "Slider",   "Image",  "CheckBox",     "RadioButton",
                                 "Shape",  "ComboBox",  "TextBox",  "Button", "RepeatButton", "ColorSelect",
                                 "Image",  "TextBlock", "CheckBox", "Slider", "Button",       "Shape"};
constexpr int kPanels = 22;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Files {
  std::string folder;
  std::string top;
  std::vector<std::string> dictionaries;
  std::string markup;
  int elements = 0;
  // Every image an element of the markup names through its style, once per element.
  std::vector<std::u16string> images;
};

std::string Dictionary(const std::string& type) {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + type + "Styles>\n";
  const char* const properties[] = {"Foreground", "FontFamily", "FontSize", "Cursor", "Background", "Opacity"};
  const char* const values[] = {"#FFE0E0E0", "Segoe UI", "9", "Hand", "Transparent", "1.0"};
  for (int i = 0; i < 6; ++i) {
    s += "  <Setter Property=\"" + std::string(properties[i]) + "\" Value=\"" + values[i] + "\" />\n";
  }
  for (int k = 0; k < 8; ++k) {
    s += "  <Style Key=\"" + type + "Style" + std::to_string(k) + "\">\n";
    s += "    <Setter Property=\"Width\" Value=\"" + std::to_string(40 + k) + "\" />\n";
    s += "    <Setter Property=\"Height\" Value=\"" + std::to_string(20 + k) + "\" />\n";
    s += "    <Setter Property=\"NormalImage\" Value=\"Images\\" + type + std::to_string(k) + "_n.png\" />\n";
    s += "    <Setter Property=\"HoverImage\" Value=\"Images\\" + type + std::to_string(k) + "_h.png\" />\n";
    s += "  </Style>\n";
  }
  s += "</" + type + "Styles>\n";
  return s;
}

std::string Markup(int* elements, std::vector<std::string>* styles) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Canvas Name=\"MainWindow\" Width=\"800\" Height=\"600\">\n";
  *elements = 1;
  for (int p = 0; p < kPanels; ++p) {
    const std::string n = std::to_string(p);
    s += "  <Canvas Name=\"Panel" + n + "\" Left=\"0\" Top=\"40\" Width=\"800\" Height=\"560\" Visibility=\"" +
         (p == 0 ? "Visible" : "Hidden") + "\">\n";
    ++*elements;
    int c = 0;
    for (const char* tag : kControls) {
      const std::string k = std::to_string(c % 8);
      s += "    <" + std::string(tag) + " Name=\"" + tag + n + "_" + std::to_string(c) + "\" Left=\"" +
           std::to_string(10 + 30 * c) + "\" Top=\"" + std::to_string(5 + 20 * (c % 5)) + "\" Style=\"" + tag +
           "Style" + k + "\" Tooltip=\"ml_tip_" + std::to_string(c) + "\"" + (c % 3 == 0 ? " Width=\"64\"" : "") +
           " />\n";
      styles->push_back(std::string(tag) + k);
      ++*elements;
      ++c;
    }
    s += "  </Canvas>\n";
  }
  s += "</Canvas>\n";
  return s;
}

const Files& Input() {
  static const Files files = [] {
    Files f;
    f.folder = (std::filesystem::temp_directory_path() / ("varen-sknparse-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(f.folder);
    auto write = [&f](const std::string& name, const std::string& text) {
      const std::string path = f.folder + "/" + name;
      std::ofstream(path, std::ios::binary) << text;
      return path;
    };
    std::string top = "<ResourceDictionary.MergedDictionaries>\n";
    for (const char* type : kTypes) {
      const std::string name = std::string(type) + "Styles.skn";
      f.dictionaries.push_back(write(name, Dictionary(type)));
      top += "  <ResourceDictionary Source=\"" + name + "\" />\n";
    }
    top += "</ResourceDictionary.MergedDictionaries>\n";
    f.top = write("DesignDictResource.skn", top);
    std::vector<std::string> styles;
    f.markup = write("MainWindow.skn", Markup(&f.elements, &styles));
    // Button-sized images, each with a gradient so that it does not compress to
    // nothing.
    std::filesystem::create_directories(f.folder + "/Images");
    std::set<std::string> written;
    std::vector<uint32_t> pixels(64 * 24);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    for (const std::string& style : styles) {
      for (const char* state : {"_n.png", "_h.png"}) {
        const std::string name = "Images/" + style + state;
        if (written.insert(name).second) {
          platform::win32::gdi::test::SavePng(f.folder + "/" + name, pixels, 64, 24, false);
        }
        f.images.push_back(Wide(f.folder + "/" + name));
      }
    }
    return f;
  }();
  return files;
}

// ---- The listener ------------------------------------------------------------------

// As small as an element can be: linked to its parent, counting its properties.
class Element final : public ISknObject {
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
  explicit Element(Element* parent) : parent_(parent) {
    if (parent_ != nullptr) parent_->children_.push_back(this);
  }
  int CreateControl() override { return 0; }
  void Release() override {
    if (parent_ != nullptr) {
      for (auto it = parent_->children_.rbegin(); it != parent_->children_.rend(); ++it) {
        if (*it == this) {
          parent_->children_.erase(std::next(it).base());
          break;
        }
      }
    }
    while (!children_.empty()) children_.back()->Release();
    delete this;
  }
  std::size_t properties = 0;

 private:
  Element* parent_;
  std::vector<Element*> children_;
};

class Listener : public ISknParserListener {
 public:
  ISknObject* CreateElement(LPCWSTR, ISknObject* parent) override {
    ++elements;
    return new Element(static_cast<Element*>(parent));
  }
  int SetElementAttribute(ISknObject* element, LPCWSTR, LPCWSTR value) override {
    ++static_cast<Element*>(element)->properties;
    characters += value[0];
    return 1;
  }
  void EndElementAttributes(ISknObject*) override {}
  void EndElement(ISknObject*) override {}
  IXmlObject* CreateXmlNode(LPCWSTR) override { return new CXmlObject; }

  std::size_t elements = 0;
  std::size_t characters = 0;
};

// ---- The work of one iteration -------------------------------------------------------

// The reader alone: load the file and read every name and attribute of every element.
std::size_t ReadAll(const std::string& path) {
  XmlDocument doc;
  if (!XmlLoadFile(doc, Wide(path).c_str())) return 0;
  std::size_t seen = 0;
  std::vector<XmlNode> stack;
  if (XmlNode root = XmlGetRoot(doc)) stack.push_back(root);
  while (!stack.empty()) {
    const XmlNode node = stack.back();
    stack.pop_back();
    seen += XmlGetName(node)[0] != 0;
    const UINT32 count = XmlAttributeCount(node);
    for (UINT32 i = 0; i < count; ++i) seen += XmlAttributeName(node, i)[0] + XmlAttributeValue(node, i)[0];
    for (XmlNode child = XmlFirstChild(node); child; child = XmlNextSibling(child)) stack.push_back(child);
  }
  return seen;
}

CSknParser* LoadedParser(Listener& listener) {
  CSknParser* parser = CSknParser::Create(&listener);
  parser->SetBaseFolder(Wide(Input().folder + "/").c_str());
  parser->LoadDictionary(Wide(Input().top).c_str());
  return parser;
}

void ReaderMarkup(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(Input().markup));
}

void SknParseFile(benchmark::State& state) {
  Listener listener;
  CSknParser* parser = LoadedParser(listener);
  const std::u16string path = Wide(Input().markup);
  const RECT placement{0, 0, 800, 600};
  Element parent(nullptr);
  for (auto _ : state) {
    ISknObject* root = parser->ParseFile(path.c_str(), &parent, &placement);
    if (root == nullptr) {
      state.SkipWithError("the markup did not parse");
      break;
    }
    root->Release();
  }
  parser->Release();
  state.counters["elements"] = static_cast<double>(Input().elements);
}

void ReaderDictionaries(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t seen = ReadAll(Input().top);
    for (const std::string& path : Input().dictionaries) seen += ReadAll(path);
    benchmark::DoNotOptimize(seen);
  }
}

void SknLoadDictionary(benchmark::State& state) {
  Listener listener;
  for (auto _ : state) {
    CSknParser* parser = LoadedParser(listener);
    parser->Release();
  }
}

// ---- The whole load through the controller -----------------------------------------

// A control per element, as the element classes make them.
class ControlElement : public CSknObject {
 public:
  static CSknObject* New() {
    auto* element = new ControlElement;
    element->NewControl();
    return element;
  }
  void NewControl() override { SetNewControl(new CxSkinCtrl); }
};

class Shell : public ISkinShell {
 public:
  std::u16string TranslateText(const std::u16string& text) override { return text; }
  std::u16string ResolveSkinPath(const std::u16string& path) override {
    if (path.empty() || (path.size() > 1 && path[1] == u':')) return path;
    return SkinFolder() + path;
  }
  std::u16string SkinFolder() override { return Wide(Input().folder + "/"); }
  std::u16string DataFolder() override { return SkinFolder(); }
  std::u16string ProgramFolder() override { return SkinFolder(); }
  int ScreenDpi() override { return 96; }
  IHandler* CreateHandler(const std::u16string&) override { return nullptr; }
  int AttachChildDialog(CWnd*) override { return 0; }
  int DetachChildDialog(CWnd*) override { return 0; }
};

void SknControllerLoadFile(benchmark::State& state) {
  Shell shell;
  SetSkinShell(&shell);
  std::vector<ScopedSknElementClass*> classes;
  std::set<std::string> tags(std::begin(kControls), std::end(kControls));
  tags.insert("Canvas");
  for (const std::string& tag : tags)
    classes.push_back(new ScopedSknElementClass(Wide(tag).c_str(), ControlElement::New));
  CSknController* controller = CSknController::Create();
  CxSkinCtrl host;
  host.Create(RECT{0, 0, 800, 600}, nullptr, 1);
  CSknObject* parent = CSknObject::Wrap(&host);
  const std::u16string path = Wide(Input().markup);
  const RECT placement{0, 0, 800, 600};
  for (auto _ : state) {
    if (controller->LoadFile(path.c_str(), parent, &placement) == nullptr) {
      state.SkipWithError("the markup did not load");
      break;
    }
    host.DestroyChildren();
  }
  parent->Release();
  controller->Release();
  for (ScopedSknElementClass* entry : classes) delete entry;
  SetSkinShell(nullptr);
  state.counters["elements"] = static_cast<double>(Input().elements);
}

void ImageDecode(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::u16string& image : Input().images) {
      SkinBitmap* bitmap = LoadBitmapFromFile(image.c_str());
      if (bitmap == nullptr) {
        state.SkipWithError("an image did not decode");
        return;
      }
      delete bitmap;
    }
  }
  state.counters["images"] = static_cast<double>(Input().images.size());
}

BENCHMARK(ReaderMarkup)->Unit(benchmark::kMicrosecond);
BENCHMARK(SknParseFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReaderDictionaries)->Unit(benchmark::kMicrosecond);
BENCHMARK(SknLoadDictionary)->Unit(benchmark::kMicrosecond);
BENCHMARK(SknControllerLoadFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(ImageDecode)->Unit(benchmark::kMicrosecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ninput: %d elements, %zu dictionaries; CPU time against the reader alone in this run\n",
                Input().elements, Input().dictionaries.size());
    PrintRatio("SknParseFile", "SknParseFile", "ReaderMarkup", 2.5);
    PrintRatio("SknLoadDictionary", "SknLoadDictionary", "ReaderDictionaries", 2.0);
    std::printf("window load, %zu images decoded apart:\n", Input().images.size());
    PrintRatio("SknControllerLoadFile", "SknControllerLoadFile", "ReaderMarkup", 10.0);
    // The decoding is the PNG library's work; it is shown, not held to a goal.
    const double images = TimeOf("ImageDecode");
    if (images > 0 && TimeOf("ReaderMarkup") > 0) {
      std::printf("%-24s %7.2fx %-22s (%.1f us per image)\n", "ImageDecode", Ratio("ImageDecode", "ReaderMarkup"),
                  "ReaderMarkup", images / static_cast<double>(Input().images.size()));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Keep freed blocks in the heap, as the reader's own benchmark does, so that the
  // figures compare parsing work, not the page faults of fresh mappings.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  // Repeated and interleaved unless told otherwise, as the other benchmarks of the
  // tree: a reference and what is compared with it then see the same load.
  bench::InitializeRepeated(&argc, &argv);
  Gdiplus::GdiplusStartupInput gdiplus;
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartup(&token, &gdiplus, nullptr);
  Input();  // written before anything is timed
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(Input().folder);
  Gdiplus::GdiplusShutdown(token);
  return 0;
}
