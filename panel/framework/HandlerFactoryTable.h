// The handler factory's mechanism: a table of rows turns a name from a markup file
// into a class name (first match, exact or contained), and a table of creators turns
// the class name into a new handler (made with its default constructor, or with the
// row's mode flag). The tables themselves belong to whoever knows the pages: the
// program holds every page's rows; a page's test holds its own.
#pragma once

#include <new>
#include <span>
#include <string>

class IHandler;

enum class HandlerMatch { kExact, kContains };

// A row matches `name` exactly, or anywhere inside the name; `mode` is the flag a
// creator may take (-1 where a class takes none).
struct HandlerFactoryRow {
  const char16_t* name;
  HandlerMatch match;
  const char* className;
  int mode;
};

struct HandlerCreator {
  const char* className;
  IHandler* (*make)(int mode);
};

// The creator of a class made with its default constructor (null when memory
// cannot be had).
template <class Handler>
IHandler* MakeHandler(int) {
  return new (std::nothrow) Handler();
}

// The first row of `rows` that matches `name` (case-sensitive), or null.
const HandlerFactoryRow* FindHandlerFactoryRow(std::span<const HandlerFactoryRow> rows, const std::u16string& name);

// A new handler for `name`: the deciding row's class made by its creator; null for a
// name no row matches, a class no creator makes, and when memory cannot be had. The
// caller owns the result and ends it with Release.
IHandler* MakeHandlerFromRows(std::span<const HandlerFactoryRow> rows, std::span<const HandlerCreator> creators,
                              const std::u16string& name);
