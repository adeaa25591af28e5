// The module list of Information.info, the text file in the program folder that the
// information dialog's detail window lists.
//
// The file is read as bytes in the system's ANSI code page, line by line; it is not
// XML. A line describes a module when it holds `<Module Name="` and the name up to
// the next quote, and after that `Version="` and the version up to its quote, and
// after that `ModifiedDate="` and the date up to its quote. Every other line, and
// everything else on a module line, is ignored. A module line gives three strings,
// name, version and date, in that order; a version or date that is missing (or has no
// closing quote) gives an empty string in its place, so that every module fills one
// row of three. Lines are whole however long they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The strings of one line appended to `out` (three for a module line, none otherwise).
void ParseModuleLine(std::string_view line, std::vector<std::u16string>& out);
// The strings of every line of `bytes`, in file order.
std::vector<std::u16string> ParseModuleList(std::string_view bytes);
// Reads the file at `path`: false, with `out` untouched, when it cannot be opened.
bool ReadModuleListFile(const std::u16string& path, std::vector<std::u16string>& out);
