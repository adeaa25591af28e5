// The process-wide records of the elements that exist and of the handlers that are
// bound to a skin object, so that a pointer that arrives as a message parameter is
// never dereferenced before it is known to be one of them.
//
// A private message carries its element or handler as a plain number in wParam: a
// timer's post can arrive after its element was deleted, and any process can post
// any value to the window. The receiver looks the number up here (or in its own
// tree) and gets back a real pointer from the record, or null.
//
// Every element is recorded from its construction to its destruction (CLayerWnd
// does it); a handler from the moment a skin object binds it until that object lets
// go of it or releases it (CxSkinObject does it). The records take a lock of their
// own, so lookups from any thread are safe; what a found pointer may be used for is
// the caller's business (the user-interface thread only, for elements and handlers).
#pragma once

#include <windows.h>

class CLayerWnd;
class IHandler;

void RecordLiveElement(CLayerWnd* element);
void ForgetLiveElement(CLayerWnd* element);
// The element whose address is `value`, or null when no such element exists now.
CLayerWnd* FindLiveElement(WPARAM value);

// A handler may be bound more than once; it stays recorded until every binding went.
void RecordBoundHandler(IHandler* handler);
void ForgetBoundHandler(IHandler* handler);
// The bound handler whose address is `value`, or null.
IHandler* FindBoundHandler(WPARAM value);

// The element whose address is `value` among `root`'s descendants (the root itself
// excluded), searched without reading through `value`; null when it is not there.
CLayerWnd* FindInTree(CLayerWnd* root, WPARAM value);
