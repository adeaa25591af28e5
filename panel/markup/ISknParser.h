// The SKN markup parser's interfaces: the parser itself, the listener that turns
// markup elements into element objects, and the little of the element object that
// the parser handles.
//
// The parser knows no element kinds. For every element of a markup file it asks the
// listener to create one, then feeds it its properties in a fixed order: the
// properties of the type styles found in the loaded style dictionaries ("Control"
// first, then the element's tag), then the element's own attributes in document
// order, where a "Style" attribute pulls in the properties of the named style at its
// place (an attribute the element sets itself is never taken from its named style).
#pragma once

#include <windows.h>

#include <string>

#include "XmlObject.h"

class IxSkinObject;

// An element made for one markup element while a file loads: a short-lived companion
// of one skin control that creates the control, links it into its parent's control
// and turns markup attributes into calls on it (CSknObject is the base of every
// element class). The parser uses CreateControl and Release; the controller the rest.
class ISknObject {
 public:
  // 1 when the attribute was taken, else 0.
  virtual int SetAttribute(LPCWSTR name, LPCWSTR value) = 0;
  // Creates the element's skin control once all its properties are set; returns 0.
  virtual int CreateControl() = 0;
  // The end of a file's root element: builds a dialog's frame, or refreshes the
  // handler bound to the control.
  virtual void Complete() = 0;
  // The skin object's type name ("control", "Dialog", ...), empty without one.
  virtual std::u16string GetTypeName() = 0;
  virtual void SetId(int id) = 0;
  // Links the element below `parent` (element and control), when it has a control.
  virtual void SetParent(ISknObject* parent) = 0;
  // Not owned: the skin tree owns controls.
  virtual IxSkinObject* GetSkinObject() = 0;
  virtual ISknObject* GetParent() = 0;
  // The last width and height the element took from its attributes.
  virtual SIZE GetSize() = 0;
  // Takes the element out of its parent's children, releases its children (last to
  // first) and frees it; the skin controls that joined a tree stay.
  virtual void Release() = 0;

 protected:
  ~ISknObject() = default;
};

class ISknParserListener {
 public:
  // A new element for `tag`, already linked to `parent`, or null for a tag the
  // listener does not know (the element and its subtree are then skipped).
  virtual ISknObject* CreateElement(LPCWSTR tag, ISknObject* parent) = 0;
  // One property of `element`; the result is the element's (1 taken, 0 not).
  virtual int SetElementAttribute(ISknObject* element, LPCWSTR name, LPCWSTR value) = 0;
  // All properties of `element` are set.
  virtual void EndElementAttributes(ISknObject* element) = 0;
  // Called once per file, for the element that stands for the file's root, after
  // the whole file.
  virtual void EndElement(ISknObject* element) = 0;
  // A new node of a dictionary tree; the parser names and fills it and owns it from
  // then on. The name is given for information only.
  virtual IXmlObject* CreateXmlNode(LPCWSTR name) = 0;

 protected:
  ~ISknParserListener() = default;
};

class ISknParser {
 public:
  // Parses the markup file at `path`. With a placement rectangle the file's root
  // becomes a new element under `parent`, placed at the rectangle; without one,
  // `parent` itself stands for the file's root and takes its properties and
  // children. Returns the element that stands for the root, or null when the file
  // cannot be read, holds no element, or its root tag gives no element. The
  // elements made belong to the caller (releasing the root releases them); when a
  // listener call throws, the parser releases the placed root it made and lets the
  // exception pass.
  virtual ISknObject* ParseFile(LPCWSTR path, ISknObject* parent, const RECT* placement) = 0;
  // Loads the style dictionary at `path` and the merged dictionaries it names,
  // appending them to those already loaded. 1 when the file itself was read, else 0.
  virtual int LoadDictionary(LPCWSTR path) = 0;
  // Releases every loaded dictionary and frees the parser.
  virtual void Release() = 0;
  // The folder relative dictionary sources are resolved against (copied); it is
  // put directly before the source, so it ends with a separator.
  virtual void SetBaseFolder(LPCWSTR folder) = 0;

 protected:
  ~ISknParser() = default;
};

// A new parser reporting to `listener` (not owned), or null when memory is short or
// no listener is given.
ISknParser* CreateSknParser(ISknParserListener* listener);
