// varen-panel: the control panel as a person runs it. It starts the application
// object on real time with the program folder laid out by skingen, the data folder,
// drive C and the session's folder inside --out (so a run leaves the user's files
// alone, and a second start with the same --out meets the first), and the
// configuration library's driver backend behind the library: when the panel first
// initialises the library, the kernel stand-in boots and our driver starts on the
// chosen simulated device (a second start that hands over to the first boots none).
// With DISPLAY set the windows show on that X server, else on the headless back end,
// which writes main.png and a PNG for each page shown into --out. A script (--script)
// or stdin (--control) drives the panel one command a line (Script.h), each answered
// with one line on stdout; its clicks and keys are real input (XTest) on an X server and
// the window manager's synthetic input headless, so a script runs the same on both.
//
// Exit status: 0 when the panel ended and a driver that was booted unloaded with
// nothing left in the pool; 1 when the driver left something or failed after the
// panel started; 2 for a bad command line, an unknown device, an unreadable script or
// a program folder without the skin's "MainWindow.skn" or "DesignDictResource.skn",
// with one line on stderr, and 2 when the panel did not start (its skin refused, a
// main window of no area, no language files, no configuration library, no device the
// driver started on: the driver's reason first), the reason on the last line of stderr.
// Everything the panel traces (a file it refuses or cuts: which file, which limit) goes
// to stderr as it happens, one "panel: ..." line each.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Conversions.h"
#include "LazyDriver.h"
#include "Options.h"
#include "PersonInput.h"
#include "Runner.h"
#include "Script.h"
#include "UiThread.h"
#include "devcfglink/backend.h"
#include "platform/clock.h"
#include "platform/win32_test.h"
#if VAREN_PANEL_X11
#include "X11Screen.h"
#include "platform/x11_display.h"
#endif

namespace {

namespace dc = testbench::devcfglink;
using namespace varen_panel;

// One trace of the panel on stderr, a line for each line it holds.
void PrintTrace(const std::u16string& text) {
  std::string out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find(u'\n', from);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(from, end - from);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (!line.empty()) out += "panel: " + Narrow(line) + "\n";
    from = end + 1;
  }
  if (!out.empty()) std::fputs(out.c_str(), stderr);
}

bool IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  Options options = Parse(argc, argv, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "varen-panel: %s (--help shows the options)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    Usage(stdout);
    return 0;
  }
  if (options.list) {
    LazyDriver::PrintDevices();
    return 0;
  }
  std::error_code why;
  options.out = fs::absolute(options.out, why);
  // The device is made now, so that an unknown one is refused before anything starts.
  std::string warning;
  std::unique_ptr<LazyDriver> driver = LazyDriver::Make(options.device, (options.out / "system").string(),
                                                        (options.out / "kept-properties.txt").string(), &error, &warning);
  if (!driver) {
    std::fprintf(stderr, "varen-panel: %s\n", error.c_str());
    return 2;
  }
  if (!warning.empty()) std::fprintf(stderr, "varen-panel: %s\n", warning.c_str());
  std::vector<Command> script;
  if (!options.script.empty()) {
    std::ifstream in(options.script, std::ios::binary);
    std::string text;
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      text = all.str();
    }
    std::error_code why;
    if (!in || !fs::is_regular_file(options.script, why)) {
      std::fprintf(stderr, "varen-panel: cannot read the script '%s'\n", options.script.c_str());
      return 2;
    }
    if (!ParseScript(text, &script, &error)) {
      std::fprintf(stderr, "varen-panel: script '%s', %s\n", options.script.c_str(), error.c_str());
      return 2;
    }
  }
  const fs::path program = fs::absolute(options.program, why);
  const fs::path skin = program / "Skin" / "Lumetra";
  for (const char* file : {"MainWindow.skn", "DesignDictResource.skn"}) {
    if (!IsFile(skin / file)) {
      std::fprintf(stderr, "varen-panel: the program folder '%s' has no skin file '%s'\n", program.string().c_str(),
                   file);
      return 2;
    }
  }
  for (const char* folder : {"C", "session", "system"}) fs::create_directories(options.out / folder, why);
  for (const char* folder : {"C", "session", "system"}) {
    if (!fs::is_directory(options.out / folder)) {
      std::fprintf(stderr, "varen-panel: cannot write to '%s'\n", options.out.string().c_str());
      return 2;
    }
  }

  const char* displayName = std::getenv("DISPLAY");
  if (options.virtualClock && displayName != nullptr && *displayName != '\0') {
    std::fprintf(stderr, "varen-panel: --virtual-clock runs headless only, and DISPLAY is set\n");
    return 2;
  }
  if (!options.virtualClock) platform::clock::UseRealTime();
  // The session first: named objects and windows belong to it.
  t::SetSessionDirectory((options.out / "session").string());
  t::SetDriveRoot('P', program.string());
  t::SetDriveRoot('C', (options.out / "C").string());
  t::SetModuleFileName(u"P:\\Varen HD Audio.exe");
  dc::KeepCallLog(false);
  bool headless = true;
  if (displayName != nullptr && *displayName != '\0') {
#if VAREN_PANEL_X11
    // The panel's screen is the server's (it places its windows on it).
    int width = 0, height = 0;
    if (varen_panel::X11ScreenSize(displayName, &width, &height)) {
      t::SetSystemMetric(SM_CXSCREEN, width);
      t::SetSystemMetric(SM_CYSCREEN, height);
      t::SetWorkArea(RECT{0, 0, width, height});
    }
    if (!platform::win32::x11::UseX11(displayName)) {
      std::fprintf(stderr, "varen-panel: no X server answers on '%s'\n", displayName);
      return 2;
    }
    headless = false;
#else
    std::fprintf(stderr, "varen-panel: built without X11, so DISPLAY cannot be used\n");
    return 2;
#endif
  }

  // The script's input: real input on an X server, else the window manager's own.
  HeadlessInput headlessInput;
  PersonInput* input = &headlessInput;
#if VAREN_PANEL_X11
  XTestInput xInput;
  if (!headless) {
    if (!xInput.Open(displayName, &error)) {
      std::fprintf(stderr, "varen-panel: %s on '%s'\n", error.c_str(), displayName);
      platform::win32::x11::StopX11();
      return 2;
    }
    input = &xInput;
  }
#endif

  // What the panel traces (a file refused or cut, and why) is what a person would see
  // in a debugger's output: each line goes to stderr as "panel: ...".
  t::SetDebugOutputListener([](const std::u16string& text) { PrintTrace(text); });
  driver->SetSoundResolver([](const std::u16string& path) { return t::HostPathOf(path); });
  dc::SetBackend(driver.get());
  UiCalls calls(GetCurrentThreadId());
  // This thread's message queue exists before the runner posts its first call: a
  // thread message posted to a thread without one is lost.
  MSG first;
  PeekMessageW(&first, nullptr, 0, 0, PM_NOREMOVE);
  // On the virtual clock, time moves while this thread works, to the driver's unload.
  std::optional<ClockMover> mover;
  if (options.virtualClock) mover.emplace(GetCurrentThreadId());
  int status = 0;
  std::u16string startFailure;
  {
    HostApp app(&calls);
    std::u16string commandLine = options.switches;
    app.m_lpCmdLine = commandLine.data();
    Runner runner(options, &calls, driver.get(), std::move(script), input, headless ? nullptr : displayName);
    if (options.control) runner.StartReadingStdin();
    runner.Start();
    app.InitInstance();
    calls.End();
    runner.Join();
    app.ExitInstance();
    startFailure = app.StartFailure();
  }
  t::SetDebugOutputListener(nullptr);
  const std::string problem = driver->Close();
  mover.reset();
  dc::SetBackend(nullptr);
  // A driver that did not start is the cause of a panel that found no device: its
  // line comes first, and the panel's refusal is the last line either way.
  if (!problem.empty()) {
    std::fprintf(stderr, "varen-panel: %s\n", problem.c_str());
    status = 1;
  }
  if (!startFailure.empty()) {
    std::fprintf(stderr, "varen-panel: the panel did not start: %s\n", Narrow(startFailure).c_str());
    status = 2;
  }
#if VAREN_PANEL_X11
  if (!headless) platform::win32::x11::StopX11();
#endif
  std::fflush(stdout);
  return status;
}
