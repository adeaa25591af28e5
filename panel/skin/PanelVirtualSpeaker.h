// The virtual-speaker placement panel: a room picture, a head image in the middle
// and eight speaker images on a ring around it, which the user drags one at a time
// (mode 0), turns together by dragging one of them (mode 3), or lets turn on their own
// clockwise (mode 1) or anticlockwise (mode 2) by 0.035 rad every 150 ms.
//
// Speakers, by index: 0 C, 1 L, 2 Lb, 3 Ls, 4 R, 5 Rb, 6 Rs, 7 Sw (the subwoofer,
// which never turns with the others); the head is index 100 wherever an index is
// taken. Each speaker has a polar position: an angle in radians (0 straight up,
// growing clockwise, never brought into a range) and a distance from the centre, 1
// being half the width of the area (the client rectangle inset by 30 pixels). Both
// coordinates scale by that width, so the ring is a circle only in a square area.
// Drags keep a speaker between 0.38 and 1. The positions start at the default angles
// (the table in the source) and distance 1; the speakers' images sit at (0, 0) until
// the page places them with SetSpeakerPosition. Indices outside 0..7 (and 100 where
// the head is meant) are ignored.
//
// Automatic turning runs on the user-interface thread: a thread timer of the
// creating thread calls one step every 150 ms, so angles and centres are only ever
// touched on the thread that paints and takes the mouse. Each step gives the
// listener OnSpeakersRotated and then OnRotationStep (on which the page has the panel
// redrawn); switching between modes 1 and 2 keeps the same timer, modes 0 and 3 and
// the destruction of the panel's children stop it. The panel itself must be used on
// one thread only, the one that set the mode.
//
// Images: the two backgrounds are loaded when set (a file that cannot be loaded
// throws CxSkinControlsException*, and that background is then gone); the head and
// speaker images, their disabled looks and their tooltips are read when the panel is
// created, and one that cannot be loaded is skipped. The panel owns its images and
// its speaker objects; the listener is not owned.
#pragma once

#include <windows.h>

#include <string>

#include "SkinCtrl.h"

class CBaseObj;
class IPanelVirtualSpeakerListener;
class SkinBitmap;
struct SkinGraphics;

class IPanelVirtualSpeaker {
 public:
  virtual ~IPanelVirtualSpeaker() = default;
  // An empty path changes nothing; 1 otherwise (or the exception).
  virtual int SetBarNormalSkin(const std::u16string& path) = 0;
  virtual int SetBarDisableSkin(const std::u16string& path) = 0;
  // The head (100) or a speaker (0..7); 0 for another index. Read at creation.
  virtual int SetSpeakerImage(int index, const std::u16string& path) = 0;
  virtual int SetSpeakerDisableImage(int index, const std::u16string& path) = 0;
  virtual void SetListener(IPanelVirtualSpeakerListener* listener) = 0;
  // Speakers 0..7: stores the position and centres the speaker on it (no redraw).
  virtual void SetSpeakerPosition(int index, float angle, float distance) = 0;
  virtual int GetMode() = 0;
  virtual void SetMode(int mode) = 0;
};

class CPanelVirtualSpeaker : public CxSkinCtrl, public IPanelVirtualSpeaker {
  DECLARE_DYNAMIC(CPanelVirtualSpeaker)
 public:
  static constexpr int kSpeakerCount = 8;
  static constexpr int kHeadIndex = 100;
  static constexpr int kSubwoofer = 7;
  // The step of the automatic turn, radians, and its period.
  static constexpr float kRotationStep = 0.035f;
  static constexpr UINT kRotationPeriodMs = 150;
  // Where a speaker may be dragged, as a share of half the area's width.
  static constexpr float kInnerRing = 0.38f;
  static constexpr float kOuterRing = 1.0f;

  CPanelVirtualSpeaker();
  ~CPanelVirtualSpeaker() override;

  // IPanelVirtualSpeaker.
  int SetBarNormalSkin(const std::u16string& path) override;
  int SetBarDisableSkin(const std::u16string& path) override;
  int SetSpeakerImage(int index, const std::u16string& path) override;
  int SetSpeakerDisableImage(int index, const std::u16string& path) override;
  void SetListener(IPanelVirtualSpeakerListener* listener) override { m_listener = listener; }
  void SetSpeakerPosition(int index, float angle, float distance) override;
  int GetMode() override { return m_mode; }
  void SetMode(int mode) override;

  // The head (100) or a speaker (0..7); 0 for another index. Read at creation.
  virtual int SetSpeakerTooltip(int index, const std::u16string& text);
  // Speakers 0..7: a new distance at the speaker's angle (no redraw).
  void SetSpeakerDistance(int index, float distance);

  // Skin object: creates the element from the layout box, goes to the back of its
  // parent's children, finds its listener and lays out the area.
  BOOL Create() override;
  // The element with its head and speakers; throws CxSkinControlsException* without
  // a parent.
  BOOL Create(const RECT& rect, CLayerWnd* parent, int id) override;

  // Element operations.
  void DestroyChildren() override;
  void Paint(CDC* dc, const RECT* clip) override;
  void OnLButtonDown(UINT flags, POINT point) override;
  void OnMouseMove(UINT flags, POINT point) override;
  void OnLButtonUp(UINT flags, POINT point) override;
  LRESULT OnMouseLeave(WPARAM wParam, LPARAM lParam) override;
  // The head when it is hit, else the first speaker in index order, else the panel.
  CLayerWnd* ChildFromPoint(POINT point) override;
  BOOL IsContainer() override { return 1; }
  // 1 while turning, once per 0.03 rad that speaker 0 moved since the last 1.
  BOOL IsAnimating() override;

  // Polar positions and points in client coordinates.
  void PointToPolar(POINT point, float* angle, float* distance) const;
  POINT PolarToPoint(float angle, float distance) const;
  // The point kept on the ring 0.38..1, with its polar position.
  POINT ClampToRing(POINT point, float* angle, float* distance) const;
  // Whether a box of `size` centred on `point` lies inside `rect`.
  static BOOL FitsInside(const RECT& rect, POINT point, SIZE size);

  // Redraws, except while turning is asked for but not running.
  void RequestRedraw();
  // One step of the automatic turn in the current mode.
  void RotateStep();
  void RotateAll(float delta);
  void StopRotation();

  // Reads.
  static float DefaultAngle(int index);
  float GetAngle(int index) const;
  float GetDistance(int index) const;
  const float* GetAngles() const { return m_angles; }
  int GetSelected() const { return m_selected; }
  CBaseObj* GetHead() const { return m_head; }
  CBaseObj* GetSpeaker(int index) const;
  RECT GetArea() const { return m_area; }
  RECT GetBackgroundRect() const { return m_backgroundRect; }
  SkinBitmap* GetBackgroundImage() const { return m_background; }
  SkinBitmap* GetDisabledBackgroundImage() const { return m_disabledBackground; }
  IPanelVirtualSpeakerListener* GetListener() const { return m_listener; }
  // The timer that turns the speakers, 0 when none runs.
  UINT_PTR GetRotationTimer() const { return m_rotationTimer; }
  const std::u16string& GetImagePath(int index) const;
  const std::u16string& GetDisabledImagePath(int index) const;
  const std::u16string& GetTooltip(int index) const;

 private:
  void CreateSpeakers(const RECT& rect);
  void LayOutArea();
  void LoadBackground(SkinBitmap*& field, const std::u16string& path);
  void StartRotation();
  void DrawBackground(Gdiplus::GpGraphics* graphics);
  void DrawSpeakers(Gdiplus::GpGraphics* graphics);
  void DrawSpeaker(Gdiplus::GpGraphics* graphics, SkinGraphics* target, int index, int state);
  // The slot of the head (8) or speaker, or -1 for another index.
  static int Slot(int index);
  static void CALLBACK RotationTimerProc(HWND, UINT, UINT_PTR id, DWORD);

  SkinBitmap* m_background = nullptr;
  SkinBitmap* m_disabledBackground = nullptr;
  // Slots 0..7 the speakers, 8 the head.
  std::u16string m_imagePaths[kSpeakerCount + 1];
  std::u16string m_disabledPaths[kSpeakerCount + 1];
  std::u16string m_tooltips[kSpeakerCount + 1];
  int m_selected = -1;
  CBaseObj* m_head = nullptr;
  CBaseObj* m_speakers[kSpeakerCount] = {};
  float m_angles[kSpeakerCount];
  float m_distances[kSpeakerCount];
  float m_anglesAtPress[kSpeakerCount];
  IPanelVirtualSpeakerListener* m_listener = nullptr;
  int m_mode = 0;
  RECT m_area{0, 0, 0, 0};
  RECT m_backgroundRect{0, 0, 0, 0};
  UINT_PTR m_rotationTimer = 0;
  float m_lastReportedAngle = 0;
};
