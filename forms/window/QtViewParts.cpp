// What the richer controls share: the class table, reporting to the sink and image lists.

#include <QPainter>

#include "forms/window/QtWindowLayer.h"

namespace win {
namespace {

// Ties a control class name to the function that builds its part; supporting another class takes
// one more row in the table below.
struct ViewClass {
    const char* name;
    std::unique_ptr<ViewPart> (*make)(QWidget*, const ControlTemplate&, ControlWindow*);
};

const ViewClass kViewClasses[] = {
    {"SysListView32", MakeListViewPart}, {"SysTreeView32", MakeTreeViewPart},
    {"SysTabControl32", MakeTabPart},    {"ToolbarWindow32", MakeToolBarPart},
    {"SysHeader32", MakeHeaderPart},
};

const ViewClass* FindViewClass(const std::string& name) {
    for (const ViewClass& c : kViewClasses)
        if (QString::fromStdString(name).compare(c.name, Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

}  // namespace

bool IsViewClass(const std::string& className) {
    return FindViewClass(className) != nullptr;
}

std::unique_ptr<ViewPart> MakeViewPart(QWidget* dialog, const ControlTemplate& control,
                                       ControlWindow* owner) {
    // The lookup result is used without a null check, so call this only for a class name that
    // IsViewClass accepts.
    return FindViewClass(control.className)->make(dialog, control, owner);
}

intptr_t NotifySink(ControlWindow* control, int32_t code) {
    if (!control || !control->Sink()) return 0;
    // Lives until the sink's answer has been computed, so a window destroyed by the handler is not
    // deleted while the call still runs.
    DispatchScope scope;
    return control->Sink()->OnControlNotifyResult(code);
}

void CommandSink(ControlWindow* control, uint32_t code, int32_t arg) {
    if (!control || !control->Sink()) return;
    DispatchScope scope;
    control->Sink()->OnControlCommand(code, arg);
}

void ReplaceGreen(QImage& image, const QColor& face) {
    // With 32-bit pixels setPixel takes a colour, not a palette index. The mask below ignores
    // alpha, so 0xFF00FF00 matches as 0x00FF00.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == 0x00FF00) image.setPixel(x, y, face.rgba());
}

QPixmap ScaledImage(ImageKind kind, uint32_t id, int32_t size) {
    QImage image = LoadImageResource(kind, id);
    if (image.isNull()) return {};
    // A size of zero or less keeps the image's own dimensions; otherwise a non-square image is
    // stretched to the square.
    if (size > 0 && (image.width() != size || image.height() != size))
        image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return QPixmap::fromImage(image);
}

std::vector<QPixmap> StripImages(uint32_t bitmapId, int32_t count, const QColor& face) {
    std::vector<QPixmap> images;
    QImage strip = LoadImageResource(ImageKind::kBitmap, bitmapId);
    if (strip.isNull() || count < 1) return images;
    // Whole-pixel division: a strip 100 wide with 3 images gives 33 each and leaves the last
    // column out. More images than pixels gives 0, hence an empty list.
    int32_t width = strip.width() / count;
    if (width < 1) return images;
    ReplaceGreen(strip, face);
    for (int32_t i = 0; i < count; ++i)
        images.push_back(QPixmap::fromImage(strip.copy(i * width, 0, width, strip.height())));
    return images;
}

}  // namespace win
