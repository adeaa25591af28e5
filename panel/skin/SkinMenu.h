// The skin library's popup menu: a layered top-level window (a skin dialog) that
// lists menu items, draws them with skin images, colours and fonts, highlights the
// item under the pointer, opens sub-menus beside their items and tells a listener
// what the user chose.
//
// Items are plain skin objects, not elements or windows: the menu paints them into
// its back buffer and does all mouse handling itself. The menu owns its items, an
// item owns its images and its sub-menu.
//
// Outline. TrackPopup sizes the menu from its items, places it at the point (plus the
// tracking offset) and keeps it on the desktop work area; the window's shape is a
// rectangle with a small arrow that points at the requested point: on the left side
// (align 0), under the body (align 1, the menu above the point) or above it (align 2,
// the menu below the point). When the menu had to move to stay on the work area, the
// arrow moves back by the same amount so that it still points at the place.
//
// Listener. The menu reports to the menu-listener face of the handler bound to it,
// else to its listener field; a sub-menu without either borrows the effective
// listener of the menu its item belongs to. Nothing is owned: a sub-menu never
// releases what it borrows. On hiding, the listener hears OnMenuShow(name, 0) and
// then OnMenuCommand with the chosen item's id and name, or id 0 and an empty name
// when nothing was chosen. A chosen sub-menu item is reported by the sub-menu; its
// parent, hidden right after, reports id 0. The listener may delete the menu (or
// the menu it is a sub-menu of) from inside a report: nothing of what went is
// touched afterwards, and nothing more is reported.
//
// Glow. Every change of the highlighted item starts window timer 10 (50 ms); each
// tick draws the menu again with one more glow layer on the highlighted item and
// pushes it, until ten ticks were done. The timer is a window timer: its ticks are
// messages of the menu's own thread, so nothing of the menu is touched elsewhere.
//
// Defaults chosen here: an item state's font is the skin library's default face,
// regular, 9 points; a menu without a maximum width (0 or below) does not limit its
// items. State indices outside 0..2 are ignored.
//
// Everything runs on the user-interface thread.
#pragma once

#include <afxwin.h>
#include <gdiplus.h>

#include <memory>
#include <string>
#include <vector>

#include "SkinDialog.h"
#include "SkinObject.h"

class CxSkinMenu;
class IxSkinMenuListener;
class SkinBitmap;

class IxSkinMenuItem {
 public:
  virtual ~IxSkinMenuItem() = default;
  virtual void SetFlags(int flags) = 0;
  virtual void SetName(const std::u16string& name) = 0;
  virtual void SetContent(const std::u16string& content) = 0;
  virtual void SetHeight(int height) = 0;
  virtual void SetTitleWidth(int width) = 0;
  virtual void SetSkipTitleDrawing(int skip) = 0;
  virtual void SetDrawTextContent(int draw) = 0;
  virtual void SetEffect(int effect) = 0;
  virtual void SetBackColor(int state, Gdiplus::ARGB color) = 0;
  virtual void SetTextColor(int state, Gdiplus::ARGB color) = 0;
  virtual void SetFontName(int state, const std::u16string& name) = 0;
  virtual void SetFontWeight(int state, int style) = 0;
  virtual void SetFontHeight(int state, int points) = 0;
  // Image setters: an empty path changes nothing; an image that cannot be loaded
  // throws CxSkinControlsException* and leaves the image as it was.
  virtual void SetItemContentImage(int state, const std::u16string& path) = 0;
  virtual void SetBackgroundImage(int state, const std::u16string& path) = 0;
  virtual void SetIconImage(const std::u16string& path) = 0;
  virtual void SetCheckImage(const std::u16string& path) = 0;
  virtual void SetSubMenuImage(const std::u16string& path) = 0;
  virtual void SetSeparatorImage(const std::u16string& path) = 0;
  // Takes the sub-menu over (deleted with the item); the sub-menu reports to the
  // owner menu's listener unless it has one of its own.
  virtual void SetSubMenu(CxSkinMenu* menu) = 0;
  // Text width (the larger of the normal and highlighted fonts) + title width + 10,
  // plus the normal content image's width + 4; `dc` null measures on the desktop.
  virtual int MeasureWidth(CDC* dc) = 0;
  virtual void Draw(CDC* dc, int highlighted) = 0;
  virtual void SetPosition(POINT position, SIZE size) = 0;
  // A separator answers its separator image's height (0 without one).
  virtual int GetHeight() = 0;
  virtual void GetRect(RECT& rect) = 0;
  virtual std::u16string GetText() = 0;
  // 0 for a plain separator (flags exactly 0x800).
  virtual int GetId() = 0;
  virtual std::u16string GetName() = 0;
  virtual CxSkinMenu* GetSubMenu() = 0;
  // 0 for a disabled item or a separator (any of 0x803) or one without height.
  virtual int HitTest(POINT point) = 0;
  // HitTest, and the highlighted flag follows the answer.
  virtual int TrackHover(POINT point) = 0;
  virtual int IsTextCut() = 0;
  // One more glow layer (highlight effect 3, highlighted only).
  virtual void DrawGlow(CDC* dc) = 0;
  virtual void SetLightColor(Gdiplus::ARGB color) = 0;
};

class IxSkinMenu {
 public:
  virtual ~IxSkinMenu() = default;
  // The menu takes the item over and becomes its owner.
  virtual void AddItem(IxSkinMenuItem* item) = 0;
  virtual IxSkinMenuItem* GetItem(int index) = 0;
  virtual void RemoveItem(int index) = 0;
  // Every item of that name gets flags 0 (enable) or 2 (disabled): the whole flags
  // word is replaced, so enabling also clears a check mark.
  virtual void EnableItem(const std::u16string& name, int enable) = 0;
  virtual void SetBackgroundColor(Gdiplus::ARGB color) = 0;
  virtual void SetBackgroundImage(const std::u16string& path) = 0;
  virtual void SetTrackingOffset(int x, int y) = 0;
  // left: the side arrow's size; bottom: the top or bottom arrow's size.
  virtual void SetBackgroundMargin(int left, int top, int right, int bottom) = 0;
  virtual void SetItemMargin(int left, int top, int right, int bottom) = 0;
  virtual void SetMaxWidth(int width) = 0;
  virtual void SetDynamicWidth(int dynamic) = 0;
  virtual void SetName(const std::u16string& name) = 0;
  // 0 arrow on the left, 1 menu above the point, 2 menu below the point (the item
  // margin's top and bottom swap, so the arrow's room stays on the arrow's side).
  virtual void SetTrackingAlign(int align) = 0;
  // 0 for a menu without items; else sizes, places and shows the menu, 1.
  virtual int TrackPopup(int x, int y) = 0;
};

class CxSkinMenuItem : public CxSkinObject, public IxSkinMenuItem {
 public:
  // One look of the item: 0 normal, 1 highlighted, 2 stored only.
  struct State {
    std::u16string fontFamily;
    int fontStyle = 0;
    int fontHeight = 9;  // points
    Gdiplus::ARGB textColor = 0xFF000000;
    Gdiplus::ARGB backColor = 0xFF000000;
    Gdiplus::GpFont* font = nullptr;
    SkinBitmap* contentImage = nullptr;
    SkinBitmap* backgroundImage = nullptr;
  };
  static constexpr int kStates = 3;
  enum Image { kSeparatorImage, kHighlightImage, kIconImage, kCheckImage, kSubMenuImage, kImages };
  enum Flag { kDisabledFlags = 0x3, kChecked = 0x8, kSeparator = 0x800 };

  CxSkinMenuItem();
  ~CxSkinMenuItem() override;

  // Skin object.
  BOOL Create() override { return 1; }
  std::u16string GetTypeName() override { return u"SkinMenuItem"; }
  void SetId(int id) override { m_id = id; }
  void SetParent(IxSkinObject*) override {}
  virtual void SetOwner(IxSkinObject* owner) { m_owner = owner; }

  // IxSkinMenuItem.
  void SetFlags(int flags) override { m_flags = flags; }
  void SetName(const std::u16string& name) override { m_name = name; }
  void SetContent(const std::u16string& content) override { m_content = content; }
  void SetHeight(int height) override { m_height = height; }
  void SetTitleWidth(int width) override { m_titleWidth = width; }
  void SetSkipTitleDrawing(int skip) override { m_skipTitle = skip; }
  void SetDrawTextContent(int draw) override { m_drawText = draw; }
  void SetEffect(int effect) override { m_effect = effect; }
  void SetBackColor(int state, Gdiplus::ARGB color) override;
  void SetTextColor(int state, Gdiplus::ARGB color) override;
  void SetFontName(int state, const std::u16string& name) override;
  void SetFontWeight(int state, int style) override;
  void SetFontHeight(int state, int points) override;
  void SetItemContentImage(int state, const std::u16string& path) override;
  void SetBackgroundImage(int state, const std::u16string& path) override;
  void SetIconImage(const std::u16string& path) override { LoadImage(kIconImage, path); }
  void SetCheckImage(const std::u16string& path) override { LoadImage(kCheckImage, path); }
  void SetSubMenuImage(const std::u16string& path) override { LoadImage(kSubMenuImage, path); }
  void SetSeparatorImage(const std::u16string& path) override { LoadImage(kSeparatorImage, path); }
  void SetSubMenu(CxSkinMenu* menu) override;
  int MeasureWidth(CDC* dc) override;
  void Draw(CDC* dc, int highlighted) override;
  void SetPosition(POINT position, SIZE size) override;
  int GetHeight() override;
  void GetRect(RECT& rect) override;
  std::u16string GetText() override;
  int GetId() override;
  std::u16string GetName() override { return m_name; }
  CxSkinMenu* GetSubMenu() override { return m_subMenu; }
  int HitTest(POINT point) override;
  int TrackHover(POINT point) override;
  int IsTextCut() override { return m_cut; }
  void DrawGlow(CDC* dc) override;
  void SetLightColor(Gdiplus::ARGB color) override { m_glowColor = color; }

  // Reads for the menu and for tests.
  IxSkinObject* GetOwner() const { return m_owner; }
  int GetFlags() const { return m_flags; }
  int GetEffect() const { return m_effect; }
  int GetTitleWidth() const { return m_titleWidth; }
  int GetSkipTitleDrawing() const { return m_skipTitle; }
  int GetDrawTextContent() const { return m_drawText; }
  int GetItemHeight() const { return m_height; }
  int IsHighlighted() const { return m_highlighted; }
  const std::u16string& GetContent() const { return m_content; }
  Gdiplus::ARGB GetLightColor() const { return m_glowColor; }
  // The state record, or null outside 0..2.
  const State* GetState(int state) const { return ValidState(state) ? &m_states[state] : nullptr; }
  SkinBitmap* GetImage(int index) const { return index >= 0 && index < kImages ? m_images[index] : nullptr; }
  bool IsDisabled() const { return (m_flags & kDisabledFlags) != 0; }
  bool IsSeparator() const { return (m_flags & kSeparator) != 0; }

 private:
  static bool ValidState(int state) { return state >= 0 && state < kStates; }
  // Loads into image `index`; throws "LoadImage: failed to load <path>".
  void LoadImage(int index, const std::u16string& path);
  // The fonts of the normal and highlighted states, made where missing (or always).
  void PrepareFonts(bool fresh);
  // The content image the item shows now: the highlighted state's when highlighted
  // and present, else the normal one's.
  SkinBitmap* ShownContentImage() const;

  POINT m_position{0, 0};
  SIZE m_size{0, 0};
  int m_highlighted = 0;
  int m_cut = 0;
  int m_effect = 0;
  int m_id = 0;
  std::u16string m_name;
  int m_flags = 0;
  std::u16string m_content;
  int m_height = 24;
  int m_titleWidth = 24;
  int m_skipTitle = 0;
  int m_drawText = 1;
  State m_states[kStates];
  SkinBitmap* m_images[kImages] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  CxSkinMenu* m_subMenu = nullptr;
  IxSkinObject* m_owner = nullptr;
  Gdiplus::ARGB m_glowColor = 0x3C288CF0;
};

class CxSkinMenu : public CxSkinDialog, public IxSkinMenu {
 public:
  static constexpr UINT_PTR kGlowTimer = 10;
  static constexpr UINT kGlowPeriod = 50;
  static constexpr int kGlowSteps = 10;

  CxSkinMenu();
  ~CxSkinMenu() override;

  // IxSkinMenu.
  void AddItem(IxSkinMenuItem* item) override;
  IxSkinMenuItem* GetItem(int index) override;
  void RemoveItem(int index) override;
  void EnableItem(const std::u16string& name, int enable) override;
  void SetBackgroundColor(Gdiplus::ARGB color) override { m_backgroundColor = color; }
  void SetBackgroundImage(const std::u16string& path) override { CLayerDialog::SetBackgroundImage(path); }
  void SetTrackingOffset(int x, int y) override { m_trackingOffset = POINT{x, y}; }
  void SetBackgroundMargin(int left, int top, int right, int bottom) override;
  void SetItemMargin(int left, int top, int right, int bottom) override;
  void SetMaxWidth(int width) override { m_maxWidth = width; }
  void SetDynamicWidth(int dynamic) override { m_dynamicWidth = dynamic; }
  void SetName(const std::u16string& name) override {
    m_menuName = name;
    CxSkinDialog::SetName(name);
  }
  void SetTrackingAlign(int align) override;
  int TrackPopup(int x, int y) override;

  void SetBorderWidth(int width) { m_borderWidth = width; }
  void SetBorderColor(Gdiplus::ARGB color) { m_borderColor = color; }
  // Used when no handler is bound to the menu; not owned.
  void SetListener(IxSkinMenuListener* listener) { m_listener = listener; }
  // The handler's menu face, else the listener field, else what the menu of the item
  // that holds this sub-menu would use.
  IxSkinMenuListener* GetEffectiveListener();

  // Skin object: the type name "SkinMenu"; the parent given is the menu this one is a
  // sub-menu of (anything else counts as none).
  std::u16string GetTypeName() override { return u"SkinMenu"; }
  void SetParent(IxSkinObject* parent) override { SetParentMenu(parent); }
  void SetParentMenu(IxSkinObject* parent);

  // The menu's background: the image stretched (or the background colour) inside
  // `path`, the path outlined with the border; then the back buffer of that size.
  void CreateBackground(int width, int height, Gdiplus::GpPath* path, int penWidth, Gdiplus::ARGB penColor) override;
  void ComposeBackground(int width, int height, Gdiplus::GpPath* path, int borderWidth, Gdiplus::ARGB borderColor) {
    CreateBackground(width, height, path, borderWidth, borderColor);
  }
  // The background, then the items from the top of the items area down.
  void Paint(CDC* dc, const RECT* clip) override;

  // Reads for the owner and for tests.
  const std::u16string& GetMenuName() const { return m_menuName; }
  int GetItemCount() const { return static_cast<int>(m_items.size()); }
  int GetHover() const { return m_hover; }
  int GetGlowTicks() const { return m_glowTicks; }
  int GetTrackingAlign() const { return m_trackingAlign; }
  int GetMaxWidth() const { return m_maxWidth; }
  int GetDynamicWidth() const { return m_dynamicWidth; }
  int GetBorderWidth() const { return m_borderWidth; }
  Gdiplus::ARGB GetBorderColor() const { return m_borderColor; }
  Gdiplus::ARGB GetBackgroundColor() const { return m_backgroundColor; }
  POINT GetTrackingOffset() const { return m_trackingOffset; }
  RECT GetItemMargin() const { return m_itemMargin; }
  RECT GetBackgroundMargin() const { return m_backgroundMargin; }
  RECT GetItemsArea() const { return m_itemsArea; }
  SIZE GetMenuSize() const { return SIZE{m_menuWidth, m_menuHeight}; }
  int GetContentWidth() const { return m_contentWidth; }
  CxSkinMenu* GetOpenSubMenu() const { return m_openSubMenu; }
  CxSkinMenu* GetParentMenu() const { return m_parentMenu; }
  IxSkinMenuListener* GetListenerField() const { return m_listener; }
  int GetToolTipCount() const { return m_toolTipCount; }
  // The outline of the last TrackPopup, in window coordinates (8 points).
  const std::vector<POINT>& GetOutline() const { return m_outline; }

 protected:
  friend class CxSkinMenuItem;
  void MeasureItem(CxSkinMenuItem* item);
  CxSkinMenuItem* ItemAt(int index) const;
  // Hides the window when it is shown (a hidden one hears nothing again).
  void Hide();
  // The sub-menu's lender: the item that holds it.
  void SetLenderItem(CxSkinMenuItem* item) { m_lenderItem = item; }

  LRESULT OnMenuMouseMove(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuLButtonDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuLButtonUp(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuPaint(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuShowWindow(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuClose(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuSetCursor(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuTimer(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuActivate(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuKeyDown(WPARAM wParam, LPARAM lParam);
  LRESULT OnMenuDestroy(WPARAM wParam, LPARAM lParam);
  void OnGlowTick();

  std::u16string m_menuName;
  IxSkinMenuListener* m_listener = nullptr;
  int m_trackingAlign = 0;
  Gdiplus::ARGB m_backgroundColor = 0xFFFFFFFF;
  POINT m_trackingOffset{0, 0};
  RECT m_itemMargin{0, 0, 0, 0};
  RECT m_itemMarginAsSet{0, 0, 0, 0};
  RECT m_backgroundMargin{0, 0, 0, 0};
  int m_maxWidth = 0;
  int m_dynamicWidth = 1;
  int m_toolTipCount = 0;
  RECT m_itemsArea{0, 0, 0, 0};
  int m_menuWidth = 0, m_menuHeight = 0;
  int m_contentWidth = 0;
  CxSkinMenu* m_parentMenu = nullptr;
  CxSkinMenu* m_openSubMenu = nullptr;
  int m_hover = -1;
  int m_glowTicks = 0;
  int m_borderWidth = 2;
  Gdiplus::ARGB m_borderColor = 0xFFD3D3D3;
  CxSkinMenuItem* m_chosen = nullptr;
  std::vector<CxSkinMenuItem*> m_items;
  std::vector<POINT> m_outline;
  CxSkinMenuItem* m_lenderItem = nullptr;
  // Set while the menu is torn down: nobody is told anything then.
  bool m_closing = false;
  // Set while a sub-menu of this menu opens.
  bool m_openingSubMenu = false;
  // Lives as long as the menu: a weak copy taken before a report (or before hiding,
  // which reports) tells afterwards whether the listener deleted the menu.
  std::shared_ptr<const char> m_life = std::make_shared<const char>(0);

  DECLARE_MESSAGE_MAP()
};
