#include "platform/text/text_layout.h"

#include <algorithm>

namespace platform::text {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// Code point boundaries of `text`: 0, the start of every later code point, and the end.
std::vector<size_t> Boundaries(std::u16string_view text) {
  std::vector<size_t> b{0};
  for (size_t i = 0; i < text.size(); ++i)
    if (!(IsLowSurrogate(text[i]) && i > 0 && IsHighSurrogate(text[i - 1]))) {
      if (i > 0) b.push_back(i);
    }
  if (!text.empty()) b.push_back(text.size());
  return b;
}

// The largest candidate (ascending) that `fits`, or `none` when no candidate does.
// `fits` must hold for a prefix of the candidates only.
template <class Fits>
size_t LastFitting(const std::vector<size_t>& candidates, size_t none, Fits fits) {
  size_t lo = 0, hi = candidates.size();  // answer index is in [lo, hi)
  if (hi == 0 || !fits(candidates[0])) return none;
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (fits(candidates[mid])) lo = mid;
    else hi = mid;
  }
  return candidates[lo];
}

// Ends of the words of `text`: positions after a non-space followed by a space or the end.
std::vector<size_t> WordEnds(std::u16string_view text) {
  std::vector<size_t> ends;
  for (size_t i = 1; i <= text.size(); ++i)
    if (!IsBreakSpace(text[i - 1]) && (i == text.size() || IsBreakSpace(text[i]))) ends.push_back(i);
  return ends;
}

size_t TrimSpacesEnd(std::u16string_view text, size_t begin, size_t end) {
  while (end > begin && IsBreakSpace(text[end - 1])) --end;
  return end;
}

size_t CodePointLength(std::u16string_view text, size_t at) {
  return at + 1 < text.size() && IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1]) ? 2 : 1;
}

void BreakParagraph(std::u16string_view text, size_t pos, size_t segEnd, size_t after, const BreakOptions& o,
                    const WidthFn& width, std::vector<Line>& lines) {
  if (!o.wrap) {
    lines.push_back({pos, TrimSpacesEnd(text, pos, segEnd), segEnd, after, true});
    return;
  }
  auto w = [&](size_t a, size_t b) { return width(text.substr(a, b - a)); };
  size_t lineStart = pos, lineEnd = pos, i = pos;
  while (i < segEnd) {
    size_t j = i;
    while (j < segEnd && IsBreakSpace(text[j])) ++j;
    size_t k = j;
    while (k < segEnd && !IsBreakSpace(text[k])) ++k;
    if (k == j) break;  // only spaces up to the end of the paragraph
    if (w(lineStart, k) <= o.width) {
      lineEnd = i = k;
      continue;
    }
    if (lineEnd > lineStart) {  // the word starts the next line
      lines.push_back({lineStart, lineEnd, j, j, false});
      lineStart = lineEnd = i = j;
      continue;
    }
    // The first word of the line is wider than the line.
    if (!o.breakLongWords) {
      lineEnd = i = k;
      continue;
    }
    size_t m = lineStart + FitChars(text.substr(lineStart, k - lineStart), o.width, width);
    if (m <= j) {
      if (j > lineStart) {  // leading spaces fit but nothing of the word: the word moves down
        lines.push_back({lineStart, lineStart, j, j, false});
        lineStart = lineEnd = i = j;
        continue;
      }
      m = lineStart + CodePointLength(text, lineStart);  // at least one character per line
    }
    lines.push_back({lineStart, m, m, m, false});
    lineStart = lineEnd = i = m;
  }
  lines.push_back({lineStart, lineEnd, segEnd, after, true});
}

}  // namespace

bool IsBreakSpace(char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; }
bool IsLineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

std::vector<Line> BreakLines(std::u16string_view text, const BreakOptions& o, const WidthFn& width) {
  std::vector<Line> lines;
  size_t n = text.size(), pos = 0;
  for (;;) {
    size_t segEnd = pos;
    if (o.explicitBreaks)
      while (segEnd < n && !IsLineBreak(text[segEnd])) ++segEnd;
    else
      segEnd = n;
    size_t after = segEnd;
    if (segEnd < n) after += (text[segEnd] == u'\r' && segEnd + 1 < n && text[segEnd + 1] == u'\n') ? 2 : 1;
    BreakParagraph(text, pos, segEnd, after, o, width, lines);
    if (segEnd >= n) break;
    pos = after;
    if (pos >= n) {
      if (o.finalBreakMakesLine) lines.push_back({n, n, n, n, true});
      break;
    }
  }
  return lines;
}

size_t FitChars(std::u16string_view text, double maxWidth, const WidthFn& width) {
  return LastFitting(Boundaries(text), 0, [&](size_t m) { return width(text.substr(0, m)) <= maxWidth; });
}

Trimmed TrimLine(std::u16string_view line, double maxWidth, Trim mode, std::u16string_view ellipsis,
                 std::u16string_view separators, const WidthFn& width) {
  if (mode == Trim::None || width(line) <= maxWidth) return {std::u16string(line), line.size(), false};
  auto withEllipsis = [&](size_t m) {
    std::u16string s(line.substr(0, m));
    s += ellipsis;
    return s;
  };
  auto ellipsisFits = [&](size_t m) { return width(withEllipsis(m)) <= maxWidth; };
  switch (mode) {
    case Trim::Word: {
      size_t m = LastFitting(WordEnds(line), 0, [&](size_t e) { return width(line.substr(0, e)) <= maxWidth; });
      if (m == 0) m = FitChars(line, maxWidth, width);
      return {std::u16string(line.substr(0, m)), m, true};
    }
    case Trim::EllipsisWord: {
      size_t none = line.size() + 1;
      size_t m = LastFitting(WordEnds(line), none, ellipsisFits);
      if (m != none) return {withEllipsis(m), m, true};
      [[fallthrough]];
    }
    case Trim::EllipsisCharacter: {
      size_t m = LastFitting(Boundaries(line), 0, ellipsisFits);
      return {withEllipsis(m), m, true};
    }
    case Trim::EllipsisPath: {
      size_t sep = line.find_last_of(separators);
      if (sep != std::u16string_view::npos && sep > 0) {
        std::u16string_view tail = line.substr(sep);
        auto fits = [&](size_t h) {
          std::u16string s = withEllipsis(h);
          s += tail;
          return width(s) <= maxWidth;
        };
        size_t none = sep + 1;
        std::vector<size_t> heads = Boundaries(line.substr(0, sep));
        size_t h = LastFitting(heads, none, fits);
        if (h != none) {
          std::u16string s = withEllipsis(h);
          s += tail;
          return {s, h + tail.size(), true};
        }
      }
      // No separator, or not even the ellipsis and the last part fit: keep both ends of
      // the text (or of the last part), as much as fits, the end getting the odd character.
      size_t from = sep == std::u16string_view::npos ? 0 : sep;
      std::u16string_view rest = line.substr(from);
      std::vector<size_t> b = Boundaries(rest);
      const size_t points = b.size() - 1;
      auto keep = [&](size_t k) {
        std::u16string s(rest.substr(0, b[k / 2]));
        s += ellipsis;
        s += rest.substr(b[points - (k + 1) / 2]);
        return s;
      };
      std::vector<size_t> counts;
      for (size_t k = 0; k < points; ++k) counts.push_back(k);
      size_t k = LastFitting(counts, 0, [&](size_t n) { return width(keep(n)) <= maxWidth; });
      return {keep(k), b[k / 2] + (rest.size() - b[points - (k + 1) / 2]), true};
    }
    case Trim::Character:
    default: {
      size_t m = FitChars(line, maxWidth, width);
      return {std::u16string(line.substr(0, m)), m, true};
    }
  }
}

}  // namespace platform::text
