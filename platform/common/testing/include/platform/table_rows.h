// Tables written as text in tests, one row a line: "cell | cell | cell". Tests that
// compare a table of the code with the rows its documentation lists read them here.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace platform::testing {

// The rows of `text`, each a list of its cells with the blanks around them removed;
// empty lines are skipped.
inline std::vector<std::vector<std::string>> TableRows(const char* text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::istringstream parts(line);
    std::string cell;
    while (std::getline(parts, cell, '|')) {
      const auto first = cell.find_first_not_of(' ');
      const auto last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace platform::testing
