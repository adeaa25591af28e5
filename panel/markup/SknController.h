// The control panel's one entry to its markup: the SKN controller owns the parser
// with the style dictionaries, turns markup files into skin controls and, as the
// parser's listener, is the element factory (SknElementFactory.h).
//
// Loads. LoadFile builds a new root element from a file under a parent element,
// placed at a rectangle, and answers the root's skin object; LoadInto fills an
// existing dialog, menu or panel from a file, whose root tag then only picks its type
// style (so any tag, also "Window", may stand at the root). Each load is
// self-contained: every SKN element made for it, the wrapper of LoadInto included, is
// released before the call returns; the skin controls and the handlers bound to them
// stay in the skin tree.
//
// Failures. A load fails (none / 0) without a parser, without a parent or target, or
// when the file cannot be parsed. A skin exception (CxSkinControlsException, thrown
// as a pointer by a setter) that an element, the parser or the controller lets
// through ends the load where it was thrown: the exception is deleted, the elements
// and the document are freed, the failure is traced and the load answers none / 0;
// the controls made so far stay where they are. Nesting deeper than the XML reader's
// limit fails the file like any malformed one. Failures are traced with
// OutputDebugString ("CSknController::<operation>: <why>") and kept as LastError().
//
// Elements without a control are not linked to their parent (CSknObject::SetParent),
// so releasing the root never reaches them: the controller keeps them for the load
// and releases them when it ends.
//
// Bounds. A file that loads inside its own load (an embed cycle, direct or through
// other files) is refused with a trace. A file makes at most kSknMaxElementsPerLoad
// elements of its own: the further ones of that file are skipped, with a trace naming
// it, and the file that embeds it keeps all of its own. The files loaded inside one
// load make at most kSknMaxElementsInside together (files that embed each other many
// times over would otherwise multiply); past it the file being loaded is cut the same
// way, never the outermost file.
//
// Control ids: one process-wide counter, 10000 at first; each element made gets the
// next id in document order across all files: 10001 up to 60001, then on from 30001.
//
// User-interface thread only; a load may run inside another (an element that loads a
// file while it is created).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "ISknParser.h"
#include "SknParser.h"

class IxSkinObject;

// The most elements one file's load makes of its own.
constexpr int kSknMaxElementsPerLoad = 8192;
// The most elements the loads inside one load make together.
constexpr int kSknMaxElementsInside = 8 * kSknMaxElementsPerLoad;

class ISknController {
 public:
  // The skin object of the new root element, or null.
  virtual IxSkinObject* LoadFile(LPCWSTR path, ISknObject* parent, const RECT* placement) = 0;
  // 1 when the file was loaded into `target`, else 0.
  virtual int LoadInto(LPCWSTR path, IxSkinObject* target, const RECT* placement) = 0;
  // Releases the parser with its dictionaries and frees the controller.
  virtual void Release() = 0;

 protected:
  ~ISknController() = default;
};

// A new controller that has loaded the skin folder's "DesignDictResource.skn", or null
// when memory is short. Without the dictionary it keeps no parser and every load fails.
ISknController* CreateSknController();

class CSknController final : public ISknController, public ISknParserListener {
 public:
  static CSknController* Create();

  IxSkinObject* LoadFile(LPCWSTR path, ISknObject* parent, const RECT* placement) override;
  int LoadInto(LPCWSTR path, IxSkinObject* target, const RECT* placement) override;
  void Release() override;

  ISknObject* CreateElement(LPCWSTR tag, ISknObject* parent) override;
  int SetElementAttribute(ISknObject* element, LPCWSTR name, LPCWSTR value) override;
  void EndElementAttributes(ISknObject* element) override;
  void EndElement(ISknObject* element) override;
  IXmlObject* CreateXmlNode(LPCWSTR name) override;

  // The next control id.
  static UINT32 NextControlId();

  // Whether the style dictionary loaded (else every load fails).
  bool HasParser() const { return parser_ != nullptr; }
  // Why the last load failed or what it skipped; empty when it had nothing to say.
  const std::u16string& LastError() const { return lastError_; }

 private:
  // What one load (of possibly nested ones) made that the root does not reach.
  struct Load {
    explicit Load(std::vector<Load*>& stack);
    ~Load();
    std::vector<Load*>& stack;
    // The root of a placed load is the first element made; the load releases it.
    bool placed = false;
    int made = 0;
    // The file this load reads.
    std::u16string path;
    // Elements made by the loads inside this one (kept by the outermost).
    int inside = 0;
    // This load met its bound and skips the rest of its file.
    bool cut = false;
    std::vector<ISknObject*> unlinked;
  };

  CSknController() = default;
  Load* Outermost();
  ~CSknController();
  void Init();
  void Report(LPCWSTR operation, const std::u16string& why);
  // The parse of one load; a skin exception ends it there and gives null.
  ISknObject* Parse(LPCWSTR operation, LPCWSTR path, ISknObject* parent, const RECT* placement);

  CSknParser* parser_ = nullptr;
  std::vector<Load*> loads_;
  std::u16string lastError_;
};
