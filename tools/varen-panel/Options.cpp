/*
 * Turns the command line into an Options value and prints the help text. Parse walks the arguments
 * once from left to right and stops at the first bad one, then checks which options exclude each
 * other. It reports failure only through the error string and returns the options filled so far,
 * so a caller has to look at that string before using the result.
 */
#include "Options.h"

#include <optional>

#include "Conversions.h"

namespace varen_panel {

void Usage(std::FILE* to) {
  // The text is a printf format whose one %s takes the device name at the end; a literal percent
  // sign added to it has to be written twice.
  std::fprintf(to,
               "usage: varen-panel [--device NAME] [--page NAME] [--script FILE] [--control] [--monkey SEED COUNT]\n"
               "                   [--out FOLDER] [--program FOLDER] [--virtual-clock] [--list] [--help]\n"
               "                   [-- SWITCHES]\n"
               "  --device NAME     the simulated device the driver runs on (default %s; --list shows them)\n"
               "  --page NAME       the page shown first\n"
               "  --script FILE     commands to run, one a line (click, rclick, dblclick, drag, type, key,\n"
               "                    tray, menu, dismiss, page, controls, rect, state, shot, volume, knob,\n"
               "                    unrouted, memory, launched, unplug, plug, wait, lint, quit)\n"
               "  --control         the same commands from stdin, each answered on stdout\n"
               "  --monkey SEED COUNT  COUNT random steps (1 to 1000000) a careless person takes, chosen\n"
               "                    from what shows, the same for one SEED, then quit; on the virtual clock.\n"
               "                    The journey is written as a script, monkey-SEED.txt in the run's folder;\n"
               "                    a finding (a hang, an unasked error box, a failed lint) ends it with\n"
               "                    status 3\n"
               "  --out FOLDER      the run's folder: drive C (the data folder), the session, PNG files\n"
               "                    (default: the current folder)\n"
               "  --program FOLDER  the panel's program folder (default: the built panel-program)\n"
               "  --virtual-clock   headless only: time moves while the panel works and as the commands\n"
               "                    let it pass, not with the machine's clock\n"
               "  -- SWITCHES       the panel's own command line (/d /h /u /q /i)\n",
               "uac2-device");
}

// The error string is written on failure and not cleared on success, so it has to be empty on
// entry to tell the two apart.
Options Parse(int argc, char** argv, std::string* error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const std::string& option) -> std::optional<std::string> {
      // An empty argument counts as a missing one, so an empty script name later means that none
      // was given. A following option is taken as the value: "--page --list" asks for a page
      // called "--list".
      if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
        *error = option + " needs a value";
        return std::nullopt;
      }
      // Moves the loop's own index, so the value is not read again as an option.
      return std::string(argv[++i]);
    };
    if (a == "--") {
      for (int j = i + 1; j < argc; ++j) {
        const std::string s = argv[j];
        if (!o.switches.empty()) o.switches += u' ';
        // An argument with a space gets its quotes back, which the shell had removed: /d and "a b"
        // become /d "a b".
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
    } else if (a == "--monkey") {
      if (i + 2 >= argc) {
        *error = "--monkey needs a seed and a count";
        return o;
      }
      const std::string seed = argv[++i], count = argv[++i];
      // Nineteen nines are still below 2 to the 64th, so std::stoull cannot overflow; allowing
      // digits alone also keeps out a minus sign, which it would accept and wrap.
      const bool seedDigits =
          !seed.empty() && seed.size() <= 19 && seed.find_first_not_of("0123456789") == std::string::npos;
      const bool countDigits =
          !count.empty() && count.size() <= 7 && count.find_first_not_of("0123456789") == std::string::npos;
      // The digit checks come first because std::stoi throws on text without a number.
      if (!seedDigits || !countDigits || std::stoi(count) < 1 || std::stoi(count) > 1000000) {
        *error = "--monkey takes a seed of up to 19 digits and a count of 1 to 1000000";
        return o;
      }
      o.monkey = true;
      o.virtualClock = true;
      o.monkeySeed = std::stoull(seed);
      o.monkeySteps = std::stoi(count);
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
  // Checked after the loop, so the order of the options does not matter.
  if (!o.script.empty() && o.control) *error = "--script and --control exclude each other";
  if (o.monkey && (!o.script.empty() || o.control)) *error = "--monkey excludes --script and --control";
  return o;
}

}  // namespace varen_panel
