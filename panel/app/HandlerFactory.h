// The one place that turns a name from a markup file into a handler object: the rows
// of HandlerFactoryRows decide (first match, exact or contained), each row's class is
// made with its default constructor (the information handler with the row's mode
// flag). The factory keeps no state; the caller owns the result and ends it with
// Release.
#pragma once

#include <string>

class IHandler;

// A new handler for `name`, or null for a name no row matches (nothing is said) and
// when memory cannot be had.
IHandler* HandlerFactory(const std::u16string& name);
