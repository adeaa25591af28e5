/*
 * Makes a handler in two steps: the name picks a row, then the row's class name picks the creator,
 * which receives the row's mode.
 */
#include "HandlerFactoryTable.h"

#include <cstring>

const HandlerFactoryRow* FindHandlerFactoryRow(std::span<const HandlerFactoryRow> rows, const std::u16string& name) {
  // A linear series of comparisons, run once per named element while markup loads.
  for (const HandlerFactoryRow& row : rows) {
    // Row order decides: a kContains row "Eq" placed before an exact "EqPage" takes "EqPage" too.
    const bool matches =
        row.match == HandlerMatch::kContains ? name.find(row.name) != std::u16string::npos : name == row.name;
    if (matches) return &row;
  }
  return nullptr;
}

IHandler* MakeHandlerFromRows(std::span<const HandlerFactoryRow> rows, std::span<const HandlerCreator> creators,
                              const std::u16string& name) {
  const HandlerFactoryRow* row = FindHandlerFactoryRow(rows, name);
  if (row == nullptr) return nullptr;
  for (const HandlerCreator& creator : creators) {
    // Compared by content, since equal literals may have different addresses.
    if (std::strcmp(creator.className, row->className) == 0) return creator.make(row->mode);
  }
  return nullptr;
}
