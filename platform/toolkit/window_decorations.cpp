#include "platform/toolkit/window_decorations.h"

#include <wayland-client.h>

#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWindow>
#include <array>
#include <cstring>

namespace humtone::platform {
namespace {

constexpr int kTitleBarHeightPx = 24;
constexpr int kBorderPx = 4;  // the strips along the left, right and bottom edges that resize
constexpr int kButtonPx = 20;

// Asks the compositor for its globals on a connection of our own: one that offers the
// xdg-decoration manager draws server-side decorations for the windows that leave it the choice,
// as Qt's do.
bool CompositorDecoratesWindows() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return false;
    bool decorates = false;
    static const wl_registry_listener listener = {
        .global =
            [](void* data, wl_registry* /*registry*/, uint32_t /*name*/, const char* interface,
               uint32_t /*version*/) {
                if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
                    *static_cast<bool*>(data) = true;
            },
        .global_remove = [](void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {},
    };
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &decorates);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return decorates;
}

// Drags move the window and a press on its top edge resizes it, both done by the compositor.
class TitleBar : public QWidget {
  public:
    TitleBar(QWidget* window, Qt::WindowFlags design) : QWidget(window) {
        setObjectName(QStringLiteral("TitleBar"));
        setAccessibleName(QStringLiteral("Title bar"));
        setFocusPolicy(Qt::NoFocus);
        if (design & Qt::WindowMinimizeButtonHint) {
            minimise_ = Button(QStyle::SP_TitleBarMinButton, QStringLiteral("Minimise"));
            connect(minimise_, &QToolButton::clicked, window, &QWidget::showMinimized);
        }
        close_ = Button(QStyle::SP_TitleBarCloseButton, QStringLiteral("Close"));
        connect(close_, &QToolButton::clicked, window, &QWidget::close);
        connect(window, &QWidget::windowTitleChanged, this, [this] { update(); });
    }

    void place(int width) {
        setGeometry(0, 0, width, kTitleBarHeightPx);
        const int top = (kTitleBarHeightPx - kButtonPx) / 2;
        int right = width - top;
        for (QToolButton* button : {close_, minimise_}) {
            if (button == nullptr) continue;
            right -= kButtonPx;
            button->setGeometry(right, top, kButtonPx, kButtonPx);
            right -= 2;
        }
        buttons_left_ = right;
    }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        const QPalette& colours = palette();
        const bool active = window()->isActiveWindow();
        painter.fillRect(rect(), colours.color(QPalette::Window).darker(active ? 115 : 105));
        painter.setPen(colours.color(QPalette::Mid));
        painter.drawLine(0, height() - 1, width(), height() - 1);
        // The window's own icon, where it has one, at the left.
        const int margin = 8;
        int left = margin;
        if (window()->testAttribute(Qt::WA_SetWindowIcon)) {
            constexpr int kIconPx = 16;
            window()->windowIcon().paint(&painter, QRect(left, (height() - kIconPx) / 2, kIconPx, kIconPx));
            left += kIconPx + margin;
        }
        // Centred where it fits, else from the left with an ellipsis where it is cut.
        const QRect room(left, 0, buttons_left_ - margin - left, height());
        const QString title = TitleToShow(window()->windowTitle(), fontMetrics(), room.width());
        const QRect centred((width() - fontMetrics().horizontalAdvance(title)) / 2, 0, 0, height());
        const bool fits_centred = centred.x() >= room.left() &&
                                  centred.x() + fontMetrics().horizontalAdvance(title) <= room.right();
        painter.setPen(colours.color(active ? QPalette::Active : QPalette::Inactive, QPalette::WindowText));
        painter.drawText(room, Qt::AlignVCenter | (fits_centred ? Qt::AlignHCenter : Qt::AlignLeft), title);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || window()->windowHandle() == nullptr) return;
        const bool resizable = window()->minimumSize() != window()->maximumSize();
        if (resizable && event->position().y() < kBorderPx) {
            window()->windowHandle()->startSystemResize(Qt::TopEdge);
        } else {
            window()->windowHandle()->startSystemMove();
        }
    }

  private:
    QToolButton* Button(QStyle::StandardPixmap icon, const QString& name) {
        auto* button = new QToolButton(this);
        button->setIcon(style()->standardIcon(icon, nullptr, this));
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);  // the design's tab order stays as it is
        button->setAccessibleName(name);
        button->setToolTip(name);
        return button;
    }

    QToolButton* minimise_ = nullptr;
    QToolButton* close_ = nullptr;
    int buttons_left_ = 0;
};

// A strip along an edge that resizes the window from there.
class Border : public QWidget {
  public:
    Border(QWidget* window, Qt::Edges edges) : QWidget(window), edges_(edges) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(edges == Qt::BottomEdge ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    }
    Qt::Edges edges() const { return edges_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || window()->windowHandle() == nullptr) return;
        Qt::Edges edges = edges_;
        // Near a bottom corner the bottom strip resizes both ways.
        if (edges == Qt::BottomEdge && event->position().x() < 2 * kBorderPx) edges |= Qt::LeftEdge;
        if (edges == Qt::BottomEdge && event->position().x() > width() - 2 * kBorderPx)
            edges |= Qt::RightEdge;
        window()->windowHandle()->startSystemResize(edges);
    }

  private:
    Qt::Edges edges_;
};

// Keeps the title bar and the borders along the window's edges as it is resized.
class Decorations : public QObject {
  public:
    Decorations(QWidget* window, Qt::WindowFlags design) : QObject(window), window_(window) {
        bar_ = new TitleBar(window, design);
        if (window->minimumSize() != window->maximumSize()) {
            for (const Qt::Edges edges :
                 {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::BottomEdge)}) {
                borders_[static_cast<std::size_t>(borders_count_++)] = new Border(window, edges);
            }
        }
        window->installEventFilter(this);
        place();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
        return false;
    }

  private:
    void place() {
        const int w = window_->width();
        const int h = window_->height();
        bar_->place(w);
        bar_->raise();
        // A window of fixed size (a message box sizes itself as it shows) has no borders to drag.
        const bool resizable = window_->minimumSize() != window_->maximumSize();
        for (int i = 0; i < borders_count_; ++i) {
            Border* border = borders_[static_cast<std::size_t>(i)];
            border->setVisible(resizable);
            if (border->edges() == Qt::LeftEdge) border->setGeometry(0, kTitleBarHeightPx, kBorderPx, h);
            if (border->edges() == Qt::RightEdge)
                border->setGeometry(w - kBorderPx, kTitleBarHeightPx, kBorderPx, h);
            if (border->edges() == Qt::BottomEdge) border->setGeometry(0, h - kBorderPx, w, kBorderPx);
            border->raise();
        }
    }

    QWidget* window_;
    TitleBar* bar_ = nullptr;
    std::array<Border*, 3> borders_{};
    int borders_count_ = 0;
};

}  // namespace

QString TitleToShow(const QString& title, const QFontMetrics& metrics, int width_px) {
    return metrics.elidedText(title, Qt::ElideRight, width_px);
}

bool WindowsDrawOwnDecorations() {
    static const bool own = [] {
        if (!QGuiApplication::platformName().startsWith(QLatin1StringView("wayland"))) return false;
        // The user's own choice of Qt's decorations, or of none, stands.
        if (qEnvironmentVariableIsSet("QT_WAYLAND_DECORATION") ||
            qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION"))
            return false;
        return !CompositorDecoratesWindows();
    }();
    return own;
}

void AddOwnDecorations(QWidget* window) {
    const Qt::WindowFlags design = window->windowFlags();
    if (window->layout() != nullptr) {
        // A window laid out by a layout (a message box) makes room in its margins.
        const QMargins margins = window->contentsMargins();
        window->setContentsMargins(margins + QMargins(0, kTitleBarHeightPx, 0, 0));
    } else {
        for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isWindow()) child->move(child->pos() + QPoint(0, kTitleBarHeightPx));
        }
        const QSize size = window->size() + QSize(0, kTitleBarHeightPx);
        if (window->minimumSize() == window->maximumSize()) {
            window->setFixedSize(size);
        } else {
            window->resize(size);
        }
    }
    window->setWindowFlags(design | Qt::FramelessWindowHint);
    new Decorations(window, design);
}

}  // namespace humtone::platform
