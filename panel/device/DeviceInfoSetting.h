// The application-side property store: the pseudo-properties whose names begin
// with two underscores (balance links, rotation controls) and their file
// Profile.xml in the data folder.
//
// The values live in the item lists of kEndpointControlTable; the Backup set is a
// copy of them in the order of kEndpointTable, rebuilt after every change, and is
// what Profile.xml is written from. Every set rewrites the file; a get never
// touches it. A balance drag sets (and so saves) many times a second: the set is
// rebuilt in place, and the tree a save writes is kept for the next one, the
// rebuild changing only the attributes whose values differ. Used from the user-interface thread under the driver-access object's
// property locks; the store takes no lock of its own.
//
// Bad input: a missing, malformed or truncated Profile.xml fails to load and is
// rewritten from the values in memory; one the reader refused for what it holds is
// first moved aside as "Profile.xml.bad", the copies kept before it renamed one
// number older (three kept, RefusedFileAside.h), and one that exists but could
// not be read or moved is left for the next start; unknown groups, items and missing
// attributes are skipped; an over-long Value is cut at 255 characters when read; a
// file that cannot be written leaves the old one as it was (the failure is traced).
#pragma once

#include <windows.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "EndpointControlTable.h"
#include "ProfileControl.h"

struct BackupGroup {
  std::u16string groupName;
  std::vector<PropertyItem> items;
};

struct BackupEndpoint {
  std::u16string endpointName;
  std::u16string dataFlow;
  std::vector<BackupGroup> groups;
};

class CDeviceInfoSetting : public IProfileControllerListener {
 public:
  // The longest text value a get delivers, in characters.
  static constexpr int kMaxValueChars = 255;

  // `dataFolder` ends with a path separator; Profile.xml is named in it.
  explicit CDeviceInfoSetting(std::u16string dataFolder = u"");
  virtual ~CDeviceInfoSetting();

  void OnLoaded(IXmlObject* root) override;
  void OnLoadError(std::u16string message) override;

  // Nonzero when Profile.xml was loaded and applied.
  int LoadProfile();
  // The save result (nonzero on success), 0 without controller or root.
  int SaveProfile();
  // After a failed load: whether the default may be written to Profile.xml. True when
  // there is no file, or when the reader refused what it holds and it was moved aside
  // as "Profile.xml.bad" (older kept copies renamed ".bad1", ".bad2", the oldest past
  // them dropped); false when it exists but could not be read or moved, so that the
  // user's file is not written over. Traces which it was, and what was dropped.
  bool SetAsideRefusedProfile();

  // Get (set 0) or set (1) the pseudo-property `name` of endpoint type `type`. On a
  // set `value` points to the caller's value of kind `kind` (0/1 integer, 2 float,
  // other: wide text of `size` bytes); on a get to a cleared buffer of 1024 bytes
  // that receives the value's text without terminator. 0 when found, else -1.
  int ValueControl(int type, LPCWSTR name, void* value, int kind, int size, int set);

  void BuildBackupSet();
  const std::u16string& SetName() const { return setName_; }
  const std::list<BackupEndpoint>& BackupSet() const { return backup_; }
  std::u16string ProfilePath() const;

 private:
  struct SavedTree;

  static int AccessGroupItem(PropertyItem* items, int count, LPCWSTR name, std::u16string& text, int set);
  static void ApplyGroup(IXmlObject* node, const EndpointControlInfo& row);
  // The kept Profile element of the Backup set (the set's rebuild keeps its
  // attributes up to date), else a new one; null when the root could not be made.
  IXmlObject* TreeToSave(CProfileControl* control);
  // A new tree of the Backup set; the result holds it only when every node was made.
  IXmlObject* BuildTree(CProfileControl* control, SavedTree& result);

  std::u16string dataFolder_;
  std::u16string setName_;
  std::list<BackupEndpoint> backup_;
  // The tree the last save wrote, kept while the set's shape stays; null before the
  // first save and after a change of shape.
  std::unique_ptr<SavedTree> saved_;
};
