/*
 * Places an image element by its centre and draws the bitmap of its current state with optional
 * content on top. The rectangle is derived from the centre and the size of the normal image, and
 * drawing and hit tests both use it. Drawing and hits need Create first, while images may be
 * loaded before or after it. A negative centre is replaced only during loading, so it has to be
 * set before the images.
 */
#include "BaseObj.h"

#include "SkinControlsException.h"
#include "SkinDrawing.h"
#include "SkinText.h"
#include "SkinToolTip.h"

namespace {

// The match is exact, so "null" in lower case is treated as a file path.
bool IsNone(const std::u16string& path) { return path.empty() || path == u"Null"; }

}  // namespace

CBaseObj::CBaseObj() = default;

CBaseObj::~CBaseObj() {
  ReleaseImages();
  // Every tool of this element goes, however often its text was set.
  if (CxSkinToolTip* tip = ToolTipOf(this)) tip->DelTools(this);
}

// Pointers are cleared as well as deleted, so a reload that throws halfway leaves nothing for the
// destructor to delete twice.
void CBaseObj::ReleaseImages() {
  for (SkinBitmap*& image : m_images) {
    delete image;
    image = nullptr;
  }
  delete m_content;
  m_content = nullptr;
}

BOOL CBaseObj::Create(CLayerWnd* parent, int id, POINT centre) {
  m_objCreated = 1;
  m_created = 1;
  m_objId = id;
  m_id = id;
  SetCenter(centre);
  SetParentElement(parent);
  return 1;
}

// Right and bottom are built from left and top so that an odd size keeps its last pixel: centre 50
// and width 25 give 38 to 63.
void CBaseObj::UpdateRectangle() {
  m_rectangle.left = m_centre.x - m_size.cx / 2;
  m_rectangle.top = m_centre.y - m_size.cy / 2;
  m_rectangle.right = m_rectangle.left + m_size.cx;
  m_rectangle.bottom = m_rectangle.top + m_size.cy;
}

void CBaseObj::SetCenter(POINT centre) {
  // Skipping the update is harmless because setSkinImages recomputes the rectangle itself when the
  // size changes.
  if (centre.x == m_centre.x && centre.y == m_centre.y) return;
  m_centre = centre;
  UpdateRectangle();
}

int CBaseObj::setSkinImages(const std::u16string& normal, const std::u16string& image1, const std::u16string& image2,
                            const std::u16string& image3, const std::u16string& content, POINT contentOffset) {
  // Leaves before anything is touched, so images loaded earlier stay in use.
  if (IsNone(normal)) return 0;
  m_paths[0] = normal;
  m_paths[1] = image1;
  m_paths[2] = image2;
  m_paths[3] = image3;
  m_contentPath = content;
  m_contentOffset = contentOffset;
  // The old images go before the new ones load, so a failed load does not bring them back.
  ReleaseImages();

  m_images[0] = LoadBitmapFromFile(normal.c_str());
  if (!m_images[0])
    throw new CxSkinControlsException(
        FormatString(u"CBaseObj::setSkinImages: failed to load normal image (%s)!", normal.c_str()).c_str());
  for (int i = 1; i < 4; ++i) {
    // A state without an image keeps a null slot, and Draw then shows the normal image.
    if (IsNone(m_paths[i])) continue;
    m_images[i] = LoadBitmapFromFile(m_paths[i].c_str());
    if (!m_images[i])
      throw new CxSkinControlsException(
          FormatString(u"CBaseObj::setSkinImages: failed to load image(%d) (%s)!", i, m_paths[i].c_str()).c_str());
  }
  m_size = SIZE{m_images[0]->Width(), m_images[0]->Height()};
  // One negative coordinate replaces both: centre (-1, 40) with a 60x30 image becomes (30, 15),
  // which puts the top left corner at 0, 0.
  if (m_centre.x < 0 || m_centre.y < 0) m_centre = POINT{m_size.cx / 2, m_size.cy / 2};
  if (!IsNone(content)) {
    m_content = LoadBitmapFromFile(content.c_str());
    if (!m_content) throw new CxSkinControlsException(content.c_str());
  }
  UpdateRectangle();
  return 1;
}

void CBaseObj::Draw(SkinGraphics* graphics) {
  if (!graphics || !graphics->handle || !m_objCreated) return;
  SkinBitmap* image = (m_state >= 0 && m_state < 4 && m_images[m_state]) ? m_images[m_state] : m_images[0];
  if (image) DrawImageStretched(graphics, image, m_rectangle, 0, 0, m_state == 2);
  if (!m_content || !m_content->handle) return;
  const int w = m_content->Width();
  const int h = m_content->Height();
  const int width = m_rectangle.right - m_rectangle.left;
  const int height = m_rectangle.bottom - m_rectangle.top;
  // A negative offset centres the content on that axis alone: in a width of 100, content 40 wide
  // starts at 30, while an offset of 8 starts it at 8.
  const int x = m_rectangle.left + (m_contentOffset.x < 0 ? (width - w) / 2 : m_contentOffset.x);
  const int y = m_rectangle.top + (m_contentOffset.y < 0 ? (height - h) / 2 : m_contentOffset.y);
  Gdiplus::GpImageAttributes* grey = nullptr;
  if (m_state == 2) {
    // Red, green and blue all receive the same weighted sum, so pure red 255 becomes about 76 in
    // each; alpha is kept.
    const Gdiplus::ColorMatrix matrix = {{{0.299f, 0.299f, 0.299f, 0, 0},
                                          {0.587f, 0.587f, 0.587f, 0, 0},
                                          {0.114f, 0.114f, 0.114f, 0, 0},
                                          {0, 0, 0, 1, 0},
                                          {0, 0, 0, 0, 1}}};
    Gdiplus::DllExports::GdipCreateImageAttributes(&grey);
    Gdiplus::DllExports::GdipSetImageAttributesColorMatrix(grey, Gdiplus::ColorAdjustTypeDefault, TRUE, &matrix,
                                                           nullptr, Gdiplus::ColorMatrixFlagsDefault);
  }
  // Source and target sizes are equal, so the content is not scaled to the element and may reach
  // past its rectangle.
  graphics->lastStatus = Gdiplus::DllExports::GdipDrawImageRectRectI(
      graphics->handle, m_content->handle, x, y, w, h, 0, 0, w, h, Gdiplus::UnitPixel, grey, nullptr, nullptr);
  if (grey) Gdiplus::DllExports::GdipDisposeImageAttributes(grey);
}

BOOL CBaseObj::HitTest(POINT point, int) {
  if (!m_objCreated || m_state == 2) return 0;
  // PtInRect leaves out the right and bottom edges: with 38 to 63, x = 38 hits and x = 63 does
  // not.
  return PtInRect(&m_rectangle, point);
}

void CBaseObj::SetToolTipText(const std::u16string& text) {
  if (text.empty()) return;
  // The text is kept even when there is no tooltip to register it with.
  m_tipText = text;
  if (CxSkinToolTip* tip = ToolTipOf(this)) tip->AddTool(this, m_tipText.c_str(), nullptr, 0);
}
