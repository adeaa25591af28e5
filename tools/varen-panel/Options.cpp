#include "Options.h"

#include <optional>

#include "Conversions.h"

namespace varen_panel {

void Usage(std::FILE* to) {
  std::fprintf(to,
               "usage: varen-panel [--device NAME] [--page NAME] [--script FILE] [--control] [--out FOLDER]\n"
               "                   [--program FOLDER] [--virtual-clock] [--list] [--help] [-- SWITCHES]\n"
               "  --device NAME     the simulated device the driver runs on (default %s; --list shows them)\n"
               "  --page NAME       the page shown first\n"
               "  --script FILE     commands to run, one a line (click, rclick, dblclick, drag, type, key,\n"
               "                    tray, menu, dismiss, page, controls, rect, state, shot, volume, knob,\n"
               "                    unrouted, memory, launched, unplug, plug, wait, lint, quit)\n"
               "  --control         the same commands from stdin, each answered on stdout\n"
               "  --out FOLDER      the run's folder: drive C (the data folder), the session, PNG files\n"
               "                    (default: the current folder)\n"
               "  --program FOLDER  the panel's program folder (default: the built panel-program)\n"
               "  --virtual-clock   headless only: time moves while the panel works and as the commands\n"
               "                    let it pass, not with the machine's clock\n"
               "  -- SWITCHES       the panel's own command line (/d /h /u /q /i)\n",
               "uac2-device");
}

Options Parse(int argc, char** argv, std::string* error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const std::string& option) -> std::optional<std::string> {
      if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
        *error = option + " needs a value";
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (a == "--") {
      for (int j = i + 1; j < argc; ++j) {
        const std::string s = argv[j];
        if (!o.switches.empty()) o.switches += u' ';
        o.switches += s.find(' ') != std::string::npos ? u"\"" + Wide(s) + u"\"" : Wide(s);
      }
      break;
    }
    std::optional<std::string> v;
    if (a == "--device" || a == "--page" || a == "--script" || a == "--out" || a == "--program") {
      v = value(a);
      if (!v) return o;
      if (a == "--device") o.device = *v;
      if (a == "--page") o.page = *v;
      if (a == "--script") o.script = *v;
      if (a == "--out") o.out = *v;
      if (a == "--program") o.program = *v;
    } else if (a == "--control") {
      o.control = true;
    } else if (a == "--virtual-clock") {
      o.virtualClock = true;
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else {
      *error = "unknown option '" + a + "'";
      return o;
    }
  }
  if (!o.script.empty() && o.control) *error = "--script and --control exclude each other";
  return o;
}

}  // namespace varen_panel
