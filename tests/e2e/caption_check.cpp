// Checks, with the fonts of the machine it runs on, that every caption of every window fits its
// control: each window is built from its control table as the program builds it, with the dialog
// font the program asks for, and each caption is measured with the metrics of the font Qt really
// picked (QFontInfo names it) against the room the style leaves inside the control.
//   caption_check [--screenshots DIR]       check; prints one line per clipped caption, exit 1 if any
//   caption_check --grab-screen FILE        waits for something on the screen, then saves the screen
// Built from the tests and copied next to the package onto a fresh machine (pristine_install.sh);
// it is not installed.

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "engine/engine_timers.h"
#include "platform/ports/memory_port_device.h"
#include "platform/ports/port_io.h"
#include "platform/toolkit/dialog_font.h"
#include "platform/toolkit/form.h"
#include "platform/toolkit/toolkit_event_loop.h"
#include "ui/main/form1.h"
#include "ui/windows/form2.h"
#include "ui/windows/form3.h"
#include "ui/windows/frm_about.h"

namespace {

using namespace humtone;

constexpr int kWaitBoundMs = 20000;

struct Measure {
    QString text;
    int needed_width = 0;
    int room_width = 0;
    int needed_height = 0;
    int room_height = 0;
};

QString Plain(QString caption) {
    // "&&" shows one ampersand; a single "&" marks the access key and is not drawn.
    caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    caption.remove(QLatin1Char('&'));
    caption.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return caption;
}

std::optional<Measure> MeasureButton(QPushButton* button) {
    if (button->text().isEmpty()) return std::nullopt;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.features = button->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
    // Where the style draws the caption: the button less its frame and margins.
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QFontMetrics metrics(button->font());
    const QString text = Plain(button->text());
    const QRect needed =
        metrics.boundingRect(contents, Qt::AlignCenter | Qt::TextShowMnemonic, button->text());
    return Measure{text, needed.width(), contents.width(), needed.height(), contents.height()};
}

std::optional<Measure> MeasureLabel(QLabel* label) {
    if (label->text().isEmpty()) return std::nullopt;
    const QRect room = label->contentsRect();
    const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect needed =
        QFontMetrics(label->font()).boundingRect(QRect(0, 0, room.width(), 100000), flags, label->text());
    // A label that sizes itself has its room in its container: it must not run past its edge.
    const QWidget* container = label->parentWidget();
    const int room_width =
        qobject_cast<const platform::AutoSizeLabel*>(label) != nullptr && container != nullptr
            ? container->width() - label->x()
            : room.width();
    return Measure{label->text(), needed.width(), room_width, needed.height(), room.height()};
}

std::optional<Measure> MeasureFrame(QGroupBox* frame) {
    if (frame->title().isEmpty()) return std::nullopt;
    QStyleOptionGroupBox option;
    option.initFrom(frame);
    option.text = frame->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect label =
        frame->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
    // The title starts at the style's indent and has as much again on the right before the border.
    const int room = frame->width() - 2 * label.left();
    const QFontMetrics metrics(frame->font());
    return Measure{frame->title(), metrics.horizontalAdvance(Plain(frame->title())), room, metrics.height(),
                   label.height()};
}

std::optional<Measure> MeasureControl(QWidget* widget) {
    if (auto* button = qobject_cast<QPushButton*>(widget)) return MeasureButton(button);
    if (auto* label = qobject_cast<QLabel*>(widget)) return MeasureLabel(label);
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) return MeasureFrame(frame);
    return std::nullopt;
}

// Checks one window's captions; prints the fonts it got and each caption that does not fit.
int CheckWindow(QWidget* window, const QString& screenshots) {
    if (!QTest::qWaitForWindowExposed(window, kWaitBoundMs)) {
        std::printf("%s: the window did not show\n", qPrintable(window->objectName()));
        return 1;
    }
    std::set<QString> fonts;
    int checked = 0, clipped = 0;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window)) continue;
        const std::optional<Measure> m = MeasureControl(widget);
        if (!m) continue;
        ++checked;
        const QFontInfo info(widget->font());
        fonts.insert(QStringLiteral("%1 %2px (asked: %3)")
                         .arg(info.family())
                         .arg(info.pixelSize())
                         .arg(widget->font().family()));
        if (m->needed_width > m->room_width || m->needed_height > m->room_height) {
            ++clipped;
            std::printf("CLIPPED %s.%s \"%s\": needs %dx%d px, has %dx%d\n", qPrintable(window->objectName()),
                        qPrintable(widget->objectName()), qPrintable(m->text), m->needed_width,
                        m->needed_height, m->room_width, m->room_height);
        }
    }
    for (const QString& font : fonts)
        std::printf("%s: font %s\n", qPrintable(window->objectName()), qPrintable(font));
    std::printf("%s: %d captions, %d clipped\n", qPrintable(window->objectName()), checked, clipped);
    if (!screenshots.isEmpty()) {
        const QString file = QDir(screenshots).filePath(window->objectName() + QStringLiteral(".png"));
        if (!window->grab().save(file)) {
            std::printf("cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return clipped > 0 ? 1 : 0;
}

// Waits until the screen shows more than its background, then saves it.
int GrabScreen(const QString& file) {
    QScreen* screen = QGuiApplication::primaryScreen();
    QImage shot;
    const bool drawn = QTest::qWaitFor(
        [&] {
            shot = screen->grabWindow(0).toImage();
            const QRgb background = shot.pixel(0, 0);
            for (int y = 0; y < shot.height(); y += 4) {
                for (int x = 0; x < shot.width(); x += 4) {
                    if (shot.pixel(x, y) != background) return true;
                }
            }
            return false;
        },
        kWaitBoundMs);
    if (!drawn) {
        std::printf("nothing appeared on the screen\n");
        return 1;
    }
    QTest::qWait(500);  // let the window finish painting
    return screen->grabWindow(0).save(file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--grab-screen")) return GrabScreen(args[2]);
    QString screenshots;
    if (args.size() == 3 && args[1] == QLatin1String("--screenshots")) {
        screenshots = args[2];
    } else if (args.size() != 1) {
        std::fprintf(stderr, "usage: caption_check [--screenshots DIR | --grab-screen FILE]\n");
        return 2;
    }

    // As the program's window starts: the dialog font for every window, a silent speaker.
    QApplication::setFont(platform::DialogFont());
    ports::InstallPortDevice(std::make_unique<ports::MemoryPortDevice>());
    platform::ToolkitEventLoop loop;
    Module1::Timers timers(loop);

    int status = 0;
    auto* main_window = platform::Form::Load<ui::Form1>();
    main_window->show();
    status |= CheckWindow(main_window, screenshots);
    for (platform::Form* window :
         std::vector<platform::Form*>{platform::Form::Load<ui::frmAbout>(), platform::Form::Load<ui::Form2>(),
                                      platform::Form::Load<ui::Form3>()}) {
        window->show();  // modeless here: only the captions matter
        status |= CheckWindow(window, screenshots);
        window->Unload();
    }
    main_window->Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete main_window;
    ports::ShutDownPortDevice();
    return status;
}
