#include "HandlerFactoryRows.h"

const HandlerFactoryRow* FindHandlerFactoryRow(const std::u16string& name) {
  // A linear series of comparisons, run once per named element while markup loads.
  for (const HandlerFactoryRow& row : kHandlerFactoryRows) {
    const bool matches =
        row.match == HandlerMatch::kContains ? name.find(row.name) != std::u16string::npos : name == row.name;
    if (matches) return &row;
  }
  return nullptr;
}
