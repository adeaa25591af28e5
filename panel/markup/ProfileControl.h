// The process-wide controller through which Profile.xml and the profile files are
// read and written.
#pragma once

#include <windows.h>

#include <string>

#include "ProfileParser.h"
#include "XmlObject.h"

class IProfileControllerListener {
 public:
  // A loaded tree; the listener owns it and must Release it.
  virtual void OnLoaded(IXmlObject* root) = 0;
  virtual void OnLoadError(std::u16string message) = 0;
  // Two further notifications that the controller never sends.
  virtual void OnNotify() {}
  virtual void OnNotifyMessage(std::u16string message) { (void)message; }

 protected:
  ~IProfileControllerListener() = default;
};

class IProfileController {
 public:
  // The one listener of the next load (replaced, not stacked).
  virtual void SetListener(IProfileControllerListener* listener) = 0;
  // 1 after OnLoaded, 0 after OnLoadError (or without a parser).
  virtual int Load(LPCWSTR path) = 0;
  // Writes the tree; the caller keeps it. 0 without a root, a parser or a file.
  virtual int Save(LPCWSTR path, IXmlObject* root) = 0;
  // A new empty CProfileObject, or null when memory is short.
  virtual IXmlObject* CreateNode() = 0;
  // Frees the controller; a later GetInstance starts afresh.
  virtual void Release() = 0;

 protected:
  ~IProfileController() = default;
};

class CProfileControl final : public IProfileController, public IProfileParserListener {
 public:
  // The one controller; the first call creates it with its parser. Null only when
  // memory is short.
  static CProfileControl* GetInstance();

  void SetListener(IProfileControllerListener* listener) override;
  int Load(LPCWSTR path) override;
  int Save(LPCWSTR path, IXmlObject* root) override;
  IXmlObject* CreateNode() override;
  void Release() override;

  // As the parser's listener.
  IXmlObject* CreateNode(LPCWSTR elementName) override;
  void OnLoaded(IXmlObject* root) override;
  void OnError(std::u16string message) override;

 private:
  CProfileControl();
  ~CProfileControl();

  IProfileParser* parser_ = nullptr;
  IProfileControllerListener* listener_ = nullptr;
};
