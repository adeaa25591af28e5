/*
 * Looks a markup name up in the program's own row table.
 */
#include "HandlerFactoryRows.h"

const HandlerFactoryRow* FindHandlerFactoryRow(const std::u16string& name) {
  return FindHandlerFactoryRow(kHandlerFactoryRows, name);
}
