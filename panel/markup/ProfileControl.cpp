/*
 * Passes loads and saves between one replaceable listener and the parser. The parser calls back
 * into this object for nodes, then with the finished tree or an error, all before Load returns, so
 * the listener has to be set first.
 */
#include "ProfileControl.h"

#include <new>
#include <utility>

namespace {
// The user-interface thread owns the controller; it is not guarded.
CProfileControl* gInstance = nullptr;
}  // namespace

CProfileControl* CProfileControl::GetInstance() {
  if (gInstance == nullptr) gInstance = new (std::nothrow) CProfileControl;
  return gInstance;
}

CProfileControl::CProfileControl() : parser_(CProfileParser::Create(this)) {}

CProfileControl::~CProfileControl() {
  if (parser_ != nullptr) parser_->Release();
}

void CProfileControl::Release() {
  // Cleared before the delete, so that the next GetInstance makes a new controller instead of
  // returning the freed one.
  if (gInstance == this) gInstance = nullptr;
  delete this;
}

void CProfileControl::SetListener(IProfileControllerListener* listener) { listener_ = listener; }

int CProfileControl::Load(LPCWSTR path) {
  if (parser_ == nullptr) return 0;
  return parser_->Load(path);
}

int CProfileControl::Save(LPCWSTR path, IXmlObject* root) {
  if (parser_ == nullptr) return 0;
  return parser_->Save(path, root);
}

IXmlObject* CProfileControl::CreateNode() { return new (std::nothrow) CProfileObject; }

IXmlObject* CProfileControl::CreateNode(LPCWSTR elementName) {
  (void)elementName;
  return new (std::nothrow) CProfileObject;
}

void CProfileControl::OnLoaded(IXmlObject* root) {
  if (listener_ != nullptr) {
    listener_->OnLoaded(root);
  } else if (root != nullptr) {
    // The tree's ownership came with the call, so without a listener it is released here; Load
    // still answers 1.
    root->Release();
  }
}

void CProfileControl::OnError(std::u16string message) {
  if (listener_ != nullptr) listener_->OnLoadError(std::move(message));
}
