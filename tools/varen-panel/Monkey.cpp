// The random journey (--monkey SEED COUNT): a careless person's steps, each chosen from
// what the panel shows at that moment (its windows, their enabled controls, a shown
// menu's items): clicks, right and double clicks, slider drags, keys, typing of
// numbers, junk and long text, the tray icon, menu items, the welcome box, page flips
// to pages already seen, unplugs and plugs (twice in a row, too), a pause; and in the
// end quit, whatever box or dialog is up then (unless the tray menu's exit, picked
// rarely, ended the panel before). It runs on the virtual clock, so one
// seed and one device give one journey.
//
// Each step is written to the journey's script (monkey-SEED.txt in the run's folder,
// a --script file) before it runs, so that a crash, a sanitizer's report or a verifier
// stop, which end the process, leave the step that caused it as the script's last
// line. The journey itself stops, with a line on stderr and exit status 3, on a hang
// (a step or the quit not answered in time), an error box that no step could have
// caused (one that comes with a wait, a page flip or a look at a control) and a failed
// skin lint of the shown page (every kLintEvery steps while the device is in and no
// dialog is up).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Controls.h"
#include "LayerWnd.h"
#include "Runner.h"
#include "SkinDialog.h"
#include "SkinSlider.h"
#include "SkinTextBox.h"
#include "hostos/driver_bench.h"

namespace varen_panel {

namespace {

// splitmix64: the same numbers from one seed with every compiler and library, which
// the standard library's distributions do not promise.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
  template <class T>
  const T& Pick(const std::vector<T>& from) {
    return from[Below(from.size())];
  }

 private:
  std::uint64_t state_;
};

constexpr int kLintEvery = 250;
constexpr const char* kMessageBox = "DialogMessageBox";
constexpr const char* kExitItem = "AppClose";

const std::vector<std::string> kKeys{"Tab",   "Shift+Tab", "Enter",  "Escape", "Up",  "Down",   "Left",    "Right",
                                     "Space", "Backspace", "Delete", "Home",   "End", "PageUp", "PageDown"};
// Numbers in and out of every range, malformed numbers, junk and long text.
const std::vector<std::string> kTexts{"0",
                                      "5",
                                      "-3",
                                      "12.5",
                                      "-96",
                                      "-0.5",
                                      "3.14159",
                                      "99999999999",
                                      "W",
                                      "-",
                                      ".",
                                      "1e30",
                                      "nan",
                                      "abc",
                                      "--1",
                                      "1.2.3",
                                      "Profile one",
                                      std::string(64, 'x'),
                                      std::string(200, '9')};

// What the panel shows at a step, on the user-interface thread.
struct Shown {
  std::vector<std::string> controls;  // enabled, named as a script can name them; sorted
  std::vector<std::string> sliders;
  std::vector<std::string> textBoxes;
  std::vector<std::string> menuItems;  // of the front pop-up menu or drop list
  std::vector<std::string> windows;    // the skin windows' names, front to back
  int boxes = 0;                       // message boxes shown
};

bool Nameable(const std::string& verb, const std::string& name) {
  Command c;
  bool empty = false;
  std::string error;
  return ParseLine(verb + " " + name, &c, &empty, &error) && !empty;
}

void Collect(CLayerWnd* parent, std::set<std::string>* controls, std::set<std::string>* sliders,
             std::set<std::string>* textBoxes) {
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    CLayerWnd* child = parent->GetChild(i);
    if (child == nullptr || !child->IsVisible()) continue;
    if (auto* ctrl = dynamic_cast<CxSkinCtrl*>(child); ctrl != nullptr && ctrl->IsEnabled(TRUE)) {
      const std::string name = Narrow(ctrl->GetName());
      if (!name.empty() && Nameable("click", name)) {
        controls->insert(name);
        if (dynamic_cast<CxSkinSlider*>(ctrl) != nullptr) sliders->insert(name);
        if (dynamic_cast<CxSkinTextBox*>(ctrl) != nullptr) textBoxes->insert(name);
      }
    }
    Collect(child, controls, sliders, textBoxes);
  }
}

Shown Look() {
  Shown shown;
  std::set<std::string> controls, sliders, textBoxes;
  for (const platform::win32::display::WindowInfo& w : SeenWindows()) {
    CWnd* window = CWnd::FromHandlePermanent(w.hwnd);
    if (auto* dialog = dynamic_cast<CxSkinDialog*>(window)) {
      const std::string name = Narrow(dialog->GetName());
      shown.windows.push_back(name);
      if (name == kMessageBox) ++shown.boxes;
    }
    if (auto* root = dynamic_cast<CLayerWnd*>(window)) Collect(root, &controls, &sliders, &textBoxes);
  }
  shown.controls.assign(controls.begin(), controls.end());
  shown.sliders.assign(sliders.begin(), sliders.end());
  shown.textBoxes.assign(textBoxes.begin(), textBoxes.end());
  bool anyMenu = false;
  for (const std::u16string& item : ShownMenuItems(&anyMenu)) {
    const std::string text = Narrow(item);
    if (Nameable("menu", text)) shown.menuItems.push_back(text);
  }
  return shown;
}

// One step's line, chosen from what shows.
std::string Choose(Dice& dice, const Shown& shown, const std::vector<std::string>& pagesSeen) {
  if (!shown.menuItems.empty() && dice.Below(100) < 60) {
    // The tray menu's exit ends the journey: taken one time in ten it is picked.
    const std::string& item = dice.Pick(shown.menuItems);
    if (item != kExitItem || dice.Below(10) == 0) return "menu " + item;
    return "key Escape";
  }
  const std::size_t roll = dice.Below(1000);
  const bool any = !shown.controls.empty();
  if (roll < 300 && any) return "click " + dice.Pick(shown.controls);
  if (roll < 360 && any) return "rclick " + dice.Pick(shown.controls);
  if (roll < 430 && any) {
    // A double click on a text box is how a person starts typing into it.
    const bool box = !shown.textBoxes.empty() && dice.Below(2) == 0;
    return "dblclick " + (box ? dice.Pick(shown.textBoxes) : dice.Pick(shown.controls));
  }
  if (roll < 510 && !shown.sliders.empty()) {
    return "drag " + dice.Pick(shown.sliders) + " " + std::to_string(dice.Below(21) * 5 / 100.0).substr(0, 4);
  }
  if (roll < 640) return "key " + dice.Pick(kKeys);
  if (roll < 750) return "type " + dice.Pick(kTexts);
  if (roll < 770) return std::string("tray ") + (dice.Below(3) == 0 ? "left" : dice.Below(2) == 0 ? "right" : "double");
  if (roll < 790) return "dismiss";
  if (roll < 830 && !pagesSeen.empty()) return "page " + dice.Pick(pagesSeen);
  if (roll < 845) return "unplug";
  if (roll < 860) return "plug";
  if (roll < 890) return "wait idle";
  if (roll < 900 && any) return "state " + dice.Pick(shown.controls);
  return any ? "click " + dice.Pick(shown.controls) : "key Escape";
}

// Steps that no error box may follow: they ask, wait or flip to a page already shown.
bool Unprompting(Verb verb) {
  return verb == Verb::Wait || verb == Verb::Page || verb == Verb::State || verb == Verb::Rect;
}

bool Hung(const std::string& answer) {
  return answer.rfind("timeout", 0) == 0 || answer.find("did not answer") != std::string::npos ||
         answer.find("was not taken") != std::string::npos;
}

}  // namespace

void Runner::Monkey() {
  const std::string seed = std::to_string(options_.monkeySeed);
  const std::filesystem::path file = options_.out / ("monkey-" + seed + ".txt");
  // The journey is written as it goes, each step before it runs, not whole at the end:
  // a crash or a sanitizer's abort must leave the steps that led to it. So every write
  // is checked instead, and a journey whose record cannot be written stops at once with
  // its reason (a replay script cut by a full disk would be taken for the whole one).
  std::ofstream journey(file, std::ios::binary | std::ios::trunc);
  auto written = [&] {
    journey.flush();
    if (journey) return;
    std::fprintf(stderr, "varen-panel: monkey %s: the journey could not be written to '%s'\n", seed.c_str(),
                 file.string().c_str());
    std::fflush(stderr);
    std::_Exit(2);
  };
  journey << "# varen-panel --device " << options_.device << " --monkey " << seed << " " << options_.monkeySteps
          << "\n# replays with: varen-panel --device " << options_.device
          << " --virtual-clock --out FRESH-FOLDER --script " << file.filename().string() << "\n";
  written();
  auto finding = [&](int step, const std::string& what) {
    journey << "# finding at step " << step << ": " << what << "\n";
    journey.flush();
    std::fprintf(stderr, "varen-panel: monkey %s: finding at step %d: %s\n", seed.c_str(), step, what.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(3);
  };
  auto run = [&](int step, const std::string& line) {
    Command c;
    bool empty = false;
    std::string error;
    if (!ParseLine(line, &c, &empty, &error) || empty)
      finding(step, "the monkey made a bad line '" + line + "': " + error);
    journey << line << "\n";
    written();
    const std::string answer = Execute(c);
    Answer(answer);
    Snapshot();
    if (Hung(answer)) finding(step, "no answer in time: " + answer);
    return std::make_pair(c, answer);
  };

  Dice dice(options_.monkeySeed);
  std::vector<std::string> pagesSeen;
  bool plugged = true;
  int deviceStep = -10;
  for (int step = 1; step <= options_.monkeySteps && !calls_->Ended(); ++step) {
    Shown before;
    std::string page;
    // The page by the name its file and the page command know it by.
    if (!calls_->Run([&] {
          before = Look();
          CMainHandler* main = MainHandler();
          page = main != nullptr && main->GetShownPanel() != nullptr ? Narrow(main->GetContentPanelName()) : "";
        }))
      finding(step, "the panel did not answer a look at what shows");
    if (!page.empty() && std::find(pagesSeen.begin(), pagesSeen.end(), page) == pagesSeen.end() &&
        Nameable("page", page))
      pagesSeen.push_back(page);
    const bool dialogUp = std::any_of(before.windows.begin(), before.windows.end(),
                                      [](const std::string& w) { return w != "MainWindow" && !w.empty(); });
    if (step % kLintEvery == 0 && plugged && !dialogUp && !page.empty() && before.menuItems.empty()) {
      const auto [c, answer] = run(step, "lint " + page);
      if (answer.rfind("error lint", 0) == 0 && answer.find("failures") != std::string::npos)
        finding(step, "the lint failed: " + answer);
      continue;
    }
    const auto [c, answer] = run(step, Choose(dice, before, pagesSeen));
    if (c.verb == Verb::Unplug || c.verb == Verb::Plug) {
      deviceStep = step;
      if (answer.rfind("ok", 0) == 0) plugged = c.verb == Verb::Plug;
    }
    if (Unprompting(c.verb) && step > deviceStep + 1) {
      Shown after;
      if (calls_->Run([&] { after = Look(); }) && after.boxes > before.boxes)
        finding(step, "an error box came with '" + c.text + "'");
    }
  }
  if (calls_->Ended()) {
    // A person's exit (the tray menu's) ended the panel before the last step.
    journey << "# the panel ended by the last step\n";
    return;
  }
  const auto [c, answer] = run(options_.monkeySteps + 1, "quit");
  if (answer != "ok quit") finding(options_.monkeySteps + 1, "the quit was not answered: " + answer);
}

}  // namespace varen_panel
