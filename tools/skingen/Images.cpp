// The default skin's images, drawn with cairo from the lines of images.txt. Every
// picture is a pure function of its line, so two runs write the same bytes.
#include "Skingen.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace skingen {
namespace {

// The smallest type a badge's text is drawn in (pixels), and the highest badge: a
// badge is a logo or a short label; a picture larger than that is drawn as a diagram.
constexpr double kSmallestBadgeText = 7;
constexpr int kHighestBadge = 44;

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

Rgba ParseColour(const std::string& s) {
  // "#RRGGBB" or "#AARRGGBB".
  if (s.size() != 7 && s.size() != 9) throw std::runtime_error("bad colour " + s);
  unsigned long v = std::stoul(s.substr(1), nullptr, 16);
  Rgba c;
  c.a = s.size() == 9 ? ((v >> 24) & 0xFF) / 255.0 : 1.0;
  c.r = ((v >> 16) & 0xFF) / 255.0;
  c.g = ((v >> 8) & 0xFF) / 255.0;
  c.b = (v & 0xFF) / 255.0;
  return c;
}

Rgba Shade(Rgba c, double f) {  // f > 0 lightens toward white, f < 0 darkens
  auto m = [f](double v) { return f >= 0 ? v + (1 - v) * f : v * (1 + f); };
  return {m(c.r), m(c.g), m(c.b), c.a};
}

Rgba Grey(Rgba c) {
  double y = 0.3 * c.r + 0.59 * c.g + 0.11 * c.b;
  return {y, y, y, c.a * 0.55};
}

void Set(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min(r, std::min(w, h) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A rounded body, the whole w x h, in `body` edged with its shade by `edge`.
void RoundedBody(cairo_t* cr, int w, int h, Rgba body, double radius, double edge) {
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, radius);
  Set(cr, body);
  cairo_fill_preserve(cr);
  Set(cr, Shade(body, edge));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// A badge's body: corners of 4, edged with its half shade.
void BadgeBody(cairo_t* cr, int w, int h, Rgba body) { RoundedBody(cr, w, h, body, 4, 0.5); }

// A white symbol in the box (x, y, s, s).
void Glyph(cairo_t* cr, const std::string& name, double x, double y, double s, Rgba ink) {
  if (name == "none" || name.empty()) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, s, s);  // the glyph is drawn in a unit box
  Set(cr, ink);
  cairo_set_line_width(cr, 0.1);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  if (name == "cross") {
    cairo_move_to(cr, 0.25, 0.25), cairo_line_to(cr, 0.75, 0.75);
    cairo_move_to(cr, 0.75, 0.25), cairo_line_to(cr, 0.25, 0.75);
    cairo_stroke(cr);
  } else if (name == "minus") {
    cairo_move_to(cr, 0.25, 0.55), cairo_line_to(cr, 0.75, 0.55);
    cairo_stroke(cr);
  } else if (name == "gear") {
    cairo_arc(cr, 0.5, 0.5, 0.22, 0, 2 * M_PI);
    cairo_stroke(cr);
    for (int i = 0; i < 8; ++i) {
      double a = i * M_PI / 4;
      cairo_move_to(cr, 0.5 + 0.26 * std::cos(a), 0.5 + 0.26 * std::sin(a));
      cairo_line_to(cr, 0.5 + 0.36 * std::cos(a), 0.5 + 0.36 * std::sin(a));
    }
    cairo_stroke(cr);
  } else if (name == "info") {
    cairo_arc(cr, 0.5, 0.28, 0.06, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, 0.5, 0.42), cairo_line_to(cr, 0.5, 0.75);
    cairo_stroke(cr);
  } else if (name == "swap") {
    cairo_move_to(cr, 0.2, 0.35), cairo_line_to(cr, 0.8, 0.35), cairo_line_to(cr, 0.65, 0.22);
    cairo_move_to(cr, 0.8, 0.65), cairo_line_to(cr, 0.2, 0.65), cairo_line_to(cr, 0.35, 0.78);
    cairo_stroke(cr);
  } else if (name == "speaker") {
    cairo_move_to(cr, 0.15, 0.38), cairo_line_to(cr, 0.32, 0.38), cairo_line_to(cr, 0.55, 0.18);
    cairo_line_to(cr, 0.55, 0.82), cairo_line_to(cr, 0.32, 0.62), cairo_line_to(cr, 0.15, 0.62);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_arc(cr, 0.55, 0.5, 0.2, -M_PI / 4, M_PI / 4);
    cairo_stroke(cr);
    cairo_arc(cr, 0.55, 0.5, 0.32, -M_PI / 4, M_PI / 4);
    cairo_stroke(cr);
  } else if (name == "mute") {
    Glyph(cr, "speaker", 0, 0, 1, ink);
    cairo_set_source_rgba(cr, 1, 0.3, 0.3, 1);
    cairo_move_to(cr, 0.1, 0.1), cairo_line_to(cr, 0.9, 0.9);
    cairo_stroke(cr);
  } else if (name == "headphone") {
    cairo_arc(cr, 0.5, 0.55, 0.32, M_PI, 2 * M_PI);
    cairo_stroke(cr);
    RoundRect(cr, 0.14, 0.52, 0.14, 0.3, 0.05);
    RoundRect(cr, 0.72, 0.52, 0.14, 0.3, 0.05);
    cairo_fill(cr);
  } else if (name == "headset") {
    Glyph(cr, "headphone", 0, 0, 1, ink);
    cairo_move_to(cr, 0.21, 0.82), cairo_curve_to(cr, 0.25, 0.95, 0.45, 0.95, 0.52, 0.9);
    cairo_stroke(cr);
  } else if (name == "mic") {
    RoundRect(cr, 0.38, 0.12, 0.24, 0.45, 0.12);
    cairo_fill(cr);
    cairo_arc(cr, 0.5, 0.45, 0.22, 0, M_PI);
    cairo_stroke(cr);
    cairo_move_to(cr, 0.5, 0.67), cairo_line_to(cr, 0.5, 0.85);
    cairo_move_to(cr, 0.35, 0.85), cairo_line_to(cr, 0.65, 0.85);
    cairo_stroke(cr);
  } else if (name == "digital") {
    RoundRect(cr, 0.15, 0.3, 0.7, 0.4, 0.08);
    cairo_stroke(cr);
    for (int i = 0; i < 4; ++i) cairo_rectangle(cr, 0.25 + i * 0.14, 0.42, 0.07, 0.16);
    cairo_fill(cr);
  } else if (name == "hdmi") {
    cairo_move_to(cr, 0.12, 0.32), cairo_line_to(cr, 0.88, 0.32), cairo_line_to(cr, 0.8, 0.68);
    cairo_line_to(cr, 0.2, 0.68), cairo_close_path(cr);
    cairo_stroke(cr);
  } else if (name == "line") {
    cairo_arc(cr, 0.5, 0.5, 0.3, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_arc(cr, 0.5, 0.5, 0.1, 0, 2 * M_PI);
    cairo_fill(cr);
  } else if (name == "mix") {
    for (int i = 0; i < 3; ++i) {
      double x0 = 0.25 + i * 0.25;
      cairo_move_to(cr, x0, 0.2), cairo_line_to(cr, x0, 0.8);
      cairo_stroke(cr);
      cairo_arc(cr, x0, 0.35 + 0.15 * i, 0.07, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  } else if (name == "led") {
    cairo_arc(cr, 0.5, 0.42, 0.22, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, 0.4, 0.7), cairo_line_to(cr, 0.6, 0.7);
    cairo_move_to(cr, 0.42, 0.82), cairo_line_to(cr, 0.58, 0.82);
    cairo_stroke(cr);
  } else if (name == "up" || name == "down") {
    double t = name == "up" ? 0.35 : 0.65, b = name == "up" ? 0.65 : 0.35;
    cairo_move_to(cr, 0.25, b), cairo_line_to(cr, 0.5, t), cairo_line_to(cr, 0.75, b);
    cairo_stroke(cr);
  } else if (name == "left" || name == "right") {
    double l = name == "left" ? 0.35 : 0.65, r = name == "left" ? 0.65 : 0.35;
    cairo_move_to(cr, r, 0.25), cairo_line_to(cr, l, 0.5), cairo_line_to(cr, r, 0.75);
    cairo_stroke(cr);
  } else if (name == "plus") {
    cairo_move_to(cr, 0.5, 0.25), cairo_line_to(cr, 0.5, 0.75);
    cairo_move_to(cr, 0.25, 0.5), cairo_line_to(cr, 0.75, 0.5);
    cairo_stroke(cr);
  } else if (name == "dot") {
    cairo_arc(cr, 0.5, 0.5, 0.25, 0, 2 * M_PI);
    cairo_fill(cr);
  } else if (name == "tick") {
    cairo_move_to(cr, 0.22, 0.52), cairo_line_to(cr, 0.42, 0.72), cairo_line_to(cr, 0.78, 0.3);
    cairo_stroke(cr);
  } else if (name == "warning") {
    cairo_move_to(cr, 0.5, 0.12), cairo_line_to(cr, 0.9, 0.85), cairo_line_to(cr, 0.1, 0.85);
    cairo_close_path(cr);
    cairo_stroke(cr);
    cairo_move_to(cr, 0.5, 0.38), cairo_line_to(cr, 0.5, 0.62);
    cairo_stroke(cr);
  } else if (name == "question") {
    cairo_arc(cr, 0.5, 0.35, 0.17, M_PI, 2.3 * M_PI);
    cairo_stroke(cr);
    cairo_move_to(cr, 0.5, 0.55), cairo_line_to(cr, 0.5, 0.64);
    cairo_stroke(cr);
    cairo_arc(cr, 0.5, 0.8, 0.05, 0, 2 * M_PI);
    cairo_fill(cr);
  } else if (name == "logo") {
    cairo_move_to(cr, 0.15, 0.75), cairo_line_to(cr, 0.35, 0.25), cairo_line_to(cr, 0.5, 0.6);
    cairo_line_to(cr, 0.65, 0.25), cairo_line_to(cr, 0.85, 0.75);
    cairo_stroke(cr);
  } else {
    throw std::runtime_error("unknown glyph " + name);
  }
  cairo_restore(cr);
}

struct Canvas {
  Canvas(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface)) {}
  ~Canvas() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  cairo_surface_t* surface;
  cairo_t* cr;
};

void WritePng(const Canvas& c, const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  cairo_surface_flush(c.surface);
  if (cairo_surface_write_to_png(c.surface, path.string().c_str()) != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot write " + path.string());
}

// A button face: rounded body of `body`, a lighter rim, the glyph on top.
void Face(cairo_t* cr, int w, int h, Rgba body, Rgba rim, const std::string& glyph, Rgba ink) {
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, std::min(w, h) / 4.0);
  cairo_pattern_t* grad = cairo_pattern_create_linear(0, 0, 0, h);
  Rgba top = Shade(body, 0.15), bottom = Shade(body, -0.15);
  cairo_pattern_add_color_stop_rgba(grad, 0, top.r, top.g, top.b, top.a);
  cairo_pattern_add_color_stop_rgba(grad, 1, bottom.r, bottom.g, bottom.b, bottom.a);
  cairo_set_source(cr, grad);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(grad);
  Set(cr, rim);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  double s = std::min(w, h) * 0.8;
  Glyph(cr, glyph, (w - s) / 2, (h - s) / 2, s, ink);
}

// The largest bold type (at most `size` pixels) at which `text` fits `w` less 8 pixels
// of margin; 0 when even the smallest readable size does not.
double FittingSize(cairo_t* cr, const std::string& text, double w, double size) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  for (; size >= kSmallestBadgeText; size -= 0.5) {
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    if (e.width <= w - 8) return size;
  }
  return 0;
}

void Text(cairo_t* cr, const std::string& text, double w, double h, double size, Rgba ink) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  Set(cr, ink);
  cairo_move_to(cr, (w - e.width) / 2 - e.x_bearing, (h - e.height) / 2 - e.y_bearing);
  cairo_show_text(cr, text.c_str());
}

// The listener seen from above: a head with a nose, at (x, y), radius r.
void Listener(cairo_t* cr, double x, double y, double r, Rgba ink) {
  Set(cr, ink);
  cairo_arc(cr, x, y, r, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_move_to(cr, x - r * 0.35, y - r * 0.9), cairo_line_to(cr, x, y - r * 1.4), cairo_line_to(cr, x + r * 0.35, y - r * 0.9);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// Sound leaving (x, y) toward angle `a`: `n` arcs.
void Waves(cairo_t* cr, double x, double y, double a, double r, int n, Rgba ink) {
  Set(cr, ink);
  cairo_set_line_width(cr, std::max(1.0, r / 6));
  for (int i = 1; i <= n; ++i) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r * i, a - 0.5, a + 0.5);
  }
  cairo_stroke(cr);
}

// A diagram's scene on a panel of `body`: "mic-clean", "mic-noisy", "room-N" (N of 0,
// 2, 4, 6, 8 speakers around the listener), "headphone-on", "headphone-off".
void Scene(cairo_t* cr, int w, int h, Rgba body, const std::string& scene) {
  RoundedBody(cr, w, h, body, 8, 0.4);
  const Rgba ink{1, 1, 1, 1}, dim{1, 1, 1, 0.45};
  const double cx = w / 2.0, cy = h / 2.0, unit = std::min(w, h);
  if (scene == "mic-clean" || scene == "mic-noisy") {
    const bool noisy = scene == "mic-noisy";
    const double s = unit * 0.7;
    Glyph(cr, "mic", w * 0.08, (h - s) / 2, s, ink);
    // The voice as a wave from the microphone to the right edge; noise rides on it
    // until the noise reduction takes it out.
    Set(cr, ink);
    cairo_set_line_width(cr, 2);
    const double x0 = w * 0.08 + s, x1 = w - 10;
    for (double x = x0; x <= x1; x += 1) {
      const double t = (x - x0) / (x1 - x0);
      double y = std::sin(t * 6 * M_PI) * h * 0.18;
      if (noisy) y += std::sin(t * 97 * M_PI) * h * 0.08 + std::sin(t * 53 * M_PI + 1) * h * 0.06;
      if (x == x0) {
        cairo_move_to(cr, x, cy + y);
      } else {
        cairo_line_to(cr, x, cy + y);
      }
    }
    cairo_stroke(cr);
    return;
  }
  if (scene.rfind("room-", 0) == 0) {
    const int n = std::stoi(scene.substr(5));
    // The speakers of each layout, as angles from straight ahead (degrees).
    static const std::vector<std::vector<double>> layouts = {
        {}, {-30, 30}, {-45, 45, -135, 135}, {-30, 0, 30, -110, 110, 180}, {-30, 0, 30, -90, 90, -150, 150, 180}};
    const size_t which = n == 0 ? 0 : n == 2 ? 1 : n == 4 ? 2 : n == 6 ? 3 : 4;
    const double ry = h * 0.36, rx = std::min(w * 0.4, ry * 1.6), sp = unit * 0.22;
    Set(cr, dim);
    cairo_set_line_width(cr, 1);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    cairo_stroke(cr);
    for (double deg : layouts[which]) {
      const double a = deg * M_PI / 180;
      const double x = cx + rx * std::sin(a), y = cy - ry * std::cos(a);
      // The centre's picture serves as the woofer's too (at 180 degrees on 6 and 8).
      Glyph(cr, deg == 180 && n >= 6 ? "dot" : "speaker", x - sp / 2, y - sp / 2, sp, ink);
    }
    Listener(cr, cx, cy, unit * 0.08, n == 0 ? dim : ink);
    return;
  }
  if (scene == "headphone-on" || scene == "headphone-off") {
    const bool on = scene == "headphone-on";
    const double s = unit * 0.75;
    Glyph(cr, "headphone", cx - s / 2, cy - s / 2, s, on ? ink : dim);
    if (on) {
      Waves(cr, cx - s * 0.55, cy + s * 0.15, M_PI, s * 0.18, 2, ink);
      Waves(cr, cx + s * 0.55, cy + s * 0.15, 0, s * 0.18, 2, ink);
    }
    return;
  }
  throw std::runtime_error("unknown diagram scene " + scene);
}

void Put16(std::string& s, unsigned v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void Put32(std::string& s, unsigned v) { Put16(s, v & 0xFFFF), Put16(s, v >> 16); }

// An .ico of 32-bit entries (straight alpha, bottom-up rows, an all-clear AND mask).
void WriteIco(const std::vector<int>& sides, Rgba body, const std::string& glyph, const std::filesystem::path& path,
              const Options& opt) {
  std::vector<std::string> bodies;
  for (int n : sides) {
    Canvas c(n, n);
    Face(c.cr, n, n, body, Shade(body, 0.4), glyph, {1, 1, 1, 1});
    cairo_surface_flush(c.surface);
    if (opt.keepIconPngs) WritePng(c, path.parent_path() / (path.stem().string() + "_" + std::to_string(n) + ".png"));
    const unsigned char* data = cairo_image_surface_get_data(c.surface);
    int stride = cairo_image_surface_get_stride(c.surface);
    std::string b;
    Put32(b, 40), Put32(b, n), Put32(b, n * 2), Put16(b, 1), Put16(b, 32);
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    for (int y = n - 1; y >= 0; --y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < n; ++x) {
        uint32_t p = row[x], a = p >> 24;
        auto un = [a](uint32_t v) { return a ? std::min<uint32_t>(255, (v * 255 + a / 2) / a) : 0; };
        Put32(b, (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF));
      }
    }
    b.append(static_cast<size_t>(((n + 31) / 32) * 4) * n, '\0');
    bodies.push_back(b);
  }
  std::string s;
  Put16(s, 0), Put16(s, 1), Put16(s, static_cast<unsigned>(sides.size()));
  size_t off = 6 + 16 * sides.size();
  for (size_t i = 0; i < sides.size(); ++i) {
    s += char(sides[i] & 0xFF), s += char(sides[i] & 0xFF), s += '\0', s += '\0';
    Put16(s, 1), Put16(s, 32), Put32(s, static_cast<unsigned>(bodies[i].size())), Put32(s, static_cast<unsigned>(off));
    off += bodies[i].size();
  }
  for (const auto& b : bodies) s += b;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << s;
}

}  // namespace

// One line: kind, path (below the skin folder, without extension), then the kind's
// arguments. Each kind writes the files its comment in images.txt names.
void DrawImage(const std::vector<std::string>& f, const std::filesystem::path& skin, const Options& opt) {
  auto need = [&](size_t n) {
    if (f.size() < n) throw std::runtime_error("too few fields for " + f[0] + " " + (f.size() > 1 ? f[1] : ""));
  };
  need(2);
  const std::string& kind = f[0];
  std::filesystem::path base = skin / f[1];
  auto file = [&](const std::string& suffix) {
    return base.parent_path() / (base.filename().string() + suffix + ".png");
  };
  if (kind == "ico") {  // ico PATH COLOUR GLYPH SIDES...
    need(5);
    std::vector<int> sides;
    for (size_t i = 4; i < f.size(); ++i) sides.push_back(std::stoi(f[i]));
    WriteIco(sides, ParseColour(f[2]), f[3], base.parent_path() / (base.filename().string() + ".ico"), opt);
    return;
  }
  need(4);
  int w = std::stoi(f[2]), h = std::stoi(f[3]);
  if (w <= 0 || h <= 0 || w > 2048 || h > 2048) throw std::runtime_error("bad size in " + f[1]);
  if (kind == "panel") {  // panel PATH W H TOP BOTTOM RADIUS: a window or panel background
    need(7);
    Canvas c(w, h);
    double r = std::stod(f[6]);
    RoundRect(c.cr, 0.5, 0.5, w - 1, h - 1, r);
    cairo_pattern_t* grad = cairo_pattern_create_linear(0, 0, 0, h);
    Rgba top = ParseColour(f[4]), bottom = ParseColour(f[5]);
    cairo_pattern_add_color_stop_rgba(grad, 0, top.r, top.g, top.b, top.a);
    cairo_pattern_add_color_stop_rgba(grad, 1, bottom.r, bottom.g, bottom.b, bottom.a);
    cairo_set_source(c.cr, grad);
    cairo_fill_preserve(c.cr);
    cairo_pattern_destroy(grad);
    Set(c.cr, Shade(top, 0.25));
    cairo_set_line_width(c.cr, 1);
    cairo_stroke(c.cr);
    WritePng(c, file(""));
  } else if (kind == "button") {  // button PATH W H COLOUR GLYPH: _Normal _Over _Down _Disable _On
    need(6);
    Rgba body = ParseColour(f[4]);
    struct Look {
      const char* suffix;
      Rgba body, rim, ink;
    } looks[] = {
        {"_Normal", body, Shade(body, 0.3), {1, 1, 1, 1}},
        {"_Over", Shade(body, 0.25), Shade(body, 0.6), {1, 1, 1, 1}},
        {"_Down", Shade(body, -0.3), Shade(body, 0.1), {0.9, 0.9, 0.9, 1}},
        {"_Disable", Grey(body), Grey(Shade(body, 0.3)), {0.7, 0.7, 0.7, 0.6}},
        {"_On", {0.15, 0.62, 0.95, 1}, {0.6, 0.85, 1, 1}, {1, 1, 1, 1}},
    };
    for (const Look& l : looks) {
      Canvas c(w, h);
      Face(c.cr, w, h, l.body, l.rim, f[5], l.ink);
      WritePng(c, file(l.suffix));
    }
  } else if (kind == "swatch") {  // swatch PATH W H COLOUR: a colour button, lit with a white ring and tick
    need(5);
    Rgba body = ParseColour(f[4]);
    struct Look {
      const char* suffix;
      Rgba body;
      bool lit;
    } looks[] = {{"_Normal", body, false},
                 {"_Over", Shade(body, 0.2), false},
                 {"_Down", Shade(body, -0.2), false},
                 {"_Disable", Grey(body), false},
                 {"_On", body, true}};
    for (const Look& l : looks) {
      Canvas c(w, h);
      RoundRect(c.cr, 1, 1, w - 2, h - 2, std::min(w, h) / 5.0);
      Set(c.cr, l.body);
      cairo_fill_preserve(c.cr);
      Set(c.cr, l.lit ? Rgba{1, 1, 1, 1} : Shade(l.body, -0.3));
      cairo_set_line_width(c.cr, l.lit ? 2 : 1);
      cairo_stroke(c.cr);
      if (l.lit) Glyph(c.cr, "tick", 0, 0, std::min(w, h), {1, 1, 1, 1});
      WritePng(c, file(l.suffix));
    }
  } else if (kind == "check") {  // check PATH W H COLOUR [right|round]: _Uncheck _UncheckOver _Check _CheckOver _Disable
    need(5);
    Rgba body = ParseColour(f[4]);
    // The box at the left end, or with "right" at the right end (a check box whose
    // text stands before it); "round": a radio button's ring, a dot when chosen.
    const bool right = f.size() > 5 && f[5] == "right";
    const bool round = f.size() > 5 && f[5] == "round";
    struct Look {
      const char* suffix;
      Rgba box;
      bool ticked;
    } looks[] = {{"_Uncheck", body, false},
                 {"_UncheckOver", Shade(body, 0.3), false},
                 {"_Check", {0.15, 0.62, 0.95, 1}, true},
                 {"_CheckOver", {0.35, 0.75, 1, 1}, true},
                 {"_Disable", Grey(body), false}};
    for (const Look& l : looks) {
      Canvas c(w, h);
      double s = std::min(w, h);
      const double x = right ? w - s : 0;
      if (round) {
        cairo_arc(c.cr, x + s / 2, h / 2.0, s / 2 - 1.5, 0, 2 * M_PI);
      } else {
        RoundRect(c.cr, x + 1.5, (h - s) / 2 + 1.5, s - 3, s - 3, s / 5);
      }
      Set(c.cr, l.box);
      cairo_fill_preserve(c.cr);
      Set(c.cr, Shade(l.box, 0.5));
      cairo_set_line_width(c.cr, 1);
      cairo_stroke(c.cr);
      if (l.ticked) Glyph(c.cr, round ? "dot" : "tick", x, (h - s) / 2, s, {1, 1, 1, 1});
      WritePng(c, file(l.suffix));
    }
  } else if (kind == "slider") {  // slider PATH W H COLOUR: _Bar _BarColor _BarDisable _Thumb
    need(5);
    Rgba accent = ParseColour(f[4]);
    bool horizontal = w >= h;
    double t = horizontal ? h : w;
    auto bar = [&](Rgba c0, const char* suffix) {
      Canvas c(w, h);
      if (horizontal) RoundRect(c.cr, 0, t / 2 - 2, w, 4, 2);
      else RoundRect(c.cr, t / 2 - 2, 0, 4, h, 2);
      Set(c.cr, c0);
      cairo_fill(c.cr);
      WritePng(c, file(suffix));
    };
    bar({0.25, 0.28, 0.36, 1}, "_Bar");
    bar(accent, "_BarColor");
    bar(Grey(accent), "_BarDisable");
    Canvas thumb(static_cast<int>(t), static_cast<int>(t));
    cairo_arc(thumb.cr, t / 2, t / 2, t / 2 - 1, 0, 2 * M_PI);
    Set(thumb.cr, {0.95, 0.96, 1, 1});
    cairo_fill_preserve(thumb.cr);
    Set(thumb.cr, accent);
    cairo_set_line_width(thumb.cr, 2);
    cairo_stroke(thumb.cr);
    WritePng(thumb, file("_Thumb"));
  } else if (kind == "mark") {  // mark PATH W H COLOUR GLYPH: one picture of a glyph
    need(6);
    Canvas c(w, h);
    double s = std::min(w, h);
    Glyph(c.cr, f[5], (w - s) / 2, (h - s) / 2, s, ParseColour(f[4]));
    WritePng(c, file(""));
  } else if (kind == "icon") {  // icon PATH W H COLOUR GLYPH: an endpoint icon and its _Disable look
    need(6);
    Rgba ink = ParseColour(f[4]);
    for (int grey = 0; grey < 2; ++grey) {
      Canvas c(w, h);
      double s = std::min(w, h);
      Glyph(c.cr, f[5], (w - s) / 2, (h - s) / 2, s, grey ? Grey(ink) : ink);
      WritePng(c, file(grey ? "_Disable" : ""));
    }
  } else if (kind == "badge") {  // badge PATH W H COLOUR [TEXT...]: a logo badge with a short text
    // Without a text the badge is the body alone, for a label the skin lays over it in
    // the language shown.
    need(5);
    std::string text = f.size() > 5 ? f[5] : std::string();
    for (size_t i = 6; i < f.size(); ++i) text += " " + f[i];
    if (h > kHighestBadge)
      throw std::runtime_error("badge " + f[1] + " is " + f[2] + "x" + f[3] + ": a badge is a logo or a label at most " +
                               std::to_string(kHighestBadge) + " pixels high; draw a picture that size as a diagram");
    Canvas c(w, h);
    if (text.empty()) {
      BadgeBody(c.cr, w, h, ParseColour(f[4]));
      WritePng(c, file(""));
      return;
    }
    const double size = FittingSize(c.cr, text, w, h * 0.45);
    if (size == 0)
      throw std::runtime_error("badge " + f[1] + ": the text \"" + text + "\" does not fit " + f[2] + "x" + f[3] +
                               " at " + std::to_string(static_cast<int>(kSmallestBadgeText)) + " pixels");
    BadgeBody(c.cr, w, h, ParseColour(f[4]));
    Text(c.cr, text, w, h, size, {1, 1, 1, 1});
    WritePng(c, file(""));
  } else if (kind == "scale") {  // scale PATH W H COLOUR MARK...: a bar with its marks spread along it
    need(6);
    const int marks = static_cast<int>(f.size()) - 5;
    const double cell = static_cast<double>(w) / marks;
    if (h > kHighestBadge)
      throw std::runtime_error("scale " + f[1] + " is " + f[2] + "x" + f[3] + ": at most " +
                               std::to_string(kHighestBadge) + " pixels high");
    Canvas c(w, h);
    // Each mark centred in its equal part of the bar, all at the size the widest fits.
    double size = h * 0.55;
    for (size_t i = 5; i < f.size(); ++i) size = std::min(size, FittingSize(c.cr, f[i], cell, h * 0.55));
    if (size == 0)
      throw std::runtime_error("scale " + f[1] + ": its marks do not fit " + f[2] + "x" + f[3] + " at " +
                               std::to_string(static_cast<int>(kSmallestBadgeText)) + " pixels");
    BadgeBody(c.cr, w, h, ParseColour(f[4]));
    for (int i = 0; i < marks; ++i) {
      cairo_save(c.cr);
      cairo_translate(c.cr, cell * i, 0);
      Text(c.cr, f[5 + i], cell, h, size, {1, 1, 1, 1});
      cairo_restore(c.cr);
    }
    WritePng(c, file(""));
  } else if (kind == "toggle") {  // toggle PATH W H COLOUR: a switch, _Normal _Over _Down _Disable _On
    need(5);
    Rgba accent = ParseColour(f[4]);
    struct Look {
      const char* suffix;
      Rgba track, knob;
      bool on;
    } looks[] = {{"_Normal", {0.23, 0.27, 0.36, 1}, {0.85, 0.88, 0.94, 1}, false},
                 {"_Over", {0.3, 0.35, 0.46, 1}, {1, 1, 1, 1}, false},
                 {"_Down", {0.18, 0.21, 0.28, 1}, {0.75, 0.78, 0.85, 1}, false},
                 {"_Disable", Grey({0.23, 0.27, 0.36, 1}), {0.55, 0.57, 0.62, 0.7}, false},
                 {"_On", accent, {1, 1, 1, 1}, true}};
    for (const Look& l : looks) {
      Canvas c(w, h);
      RoundRect(c.cr, 0.5, 0.5, w - 1, h - 1, h / 2.0);
      Set(c.cr, l.track);
      cairo_fill_preserve(c.cr);
      Set(c.cr, Shade(l.track, 0.35));
      cairo_set_line_width(c.cr, 1);
      cairo_stroke(c.cr);
      const double r = h / 2.0 - 3;
      cairo_arc(c.cr, l.on ? w - 3 - r : 3 + r, h / 2.0, r, 0, 2 * M_PI);
      Set(c.cr, l.knob);
      cairo_fill(c.cr);
      WritePng(c, file(l.suffix));
    }
  } else if (kind == "diagram") {  // diagram PATH W H COLOUR SCENE: a picture (Scene)
    need(6);
    Canvas c(w, h);
    Scene(c.cr, w, h, ParseColour(f[4]), f[5]);
    WritePng(c, file(""));
  } else {
    throw std::runtime_error("unknown image kind " + kind);
  }
}

}  // namespace skingen
