// Parse time of a window's markup (about 400 elements) styled from 16 dictionaries,
// through the SKN parser with a listener that makes a small element per tag, against
// the XML reader alone reading the same file and every attribute of it in the same
// run; and the style dictionary load against the reader alone on the same files.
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

#include "ISknParser.h"
#include "SknParser.h"
#include "XmlObject.h"
#include "XmlReader.h"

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

struct Files {
  std::string folder;
  std::string top;
  std::vector<std::string> dictionaries;
  std::string markup;
  int elements = 0;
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

std::string Markup(int* elements) {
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
    f.markup = write("MainWindow.skn", Markup(&f.elements));
    return f;
  }();
  return files;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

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

BENCHMARK(ReaderMarkup)->Unit(benchmark::kMicrosecond);
BENCHMARK(SknParseFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReaderDictionaries)->Unit(benchmark::kMicrosecond);
BENCHMARK(SknLoadDictionary)->Unit(benchmark::kMicrosecond);

class RatioReporter : public bench::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ninput: %d elements, %zu dictionaries; CPU time against the reader alone in this run\n",
                Input().elements, Input().dictionaries.size());
    PrintRatio("SknParseFile", "SknParseFile", "ReaderMarkup", 2.5);
    PrintRatio("SknLoadDictionary", "SknLoadDictionary", "ReaderDictionaries", 2.0);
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
  std::vector<char*> args(argv, argv + argc);
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i) repetitionsGiven |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  if (!repetitionsGiven) args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  Input();  // written before anything is timed
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(Input().folder);
  return 0;
}
