#pragma once
// A window's own title bar and borders, for a Wayland compositor that leaves the decorations to
// the program (weston, GNOME). Qt's own Wayland decorations give every window a maximise button
// and cut a long title without an ellipsis; these show the buttons the window's flags ask for
// (minimise where the design has one, close) and elide the title. Where the compositor decorates
// windows itself (the xdg-decoration protocol: KWin, wlroots compositors), it does, and nothing
// of this is used.

#include <QFontMetrics>
#include <QString>
#include <QWidget>

namespace humtone::platform {

// True when this program runs on Wayland, the compositor does not decorate windows, and the user
// has not chosen Qt's decorations (QT_WAYLAND_DECORATION, QT_WAYLAND_DISABLE_WINDOWDECORATION).
// Asked once; the answer stays for the life of the program.
bool WindowsDrawOwnDecorations();

// Gives `window` (a top-level not yet shown) a title bar above its client area and borders to
// resize it by (while it is resizable), and makes it frameless so that Qt draws none. The
// controls move down by the title bar's height, or a window with a layout makes room in its
// margins; the client area keeps its size. The buttons follow the window's flags as they are now.
void AddOwnDecorations(QWidget* window);

// The title as the title bar shows it in `width_px`: whole where it fits, else cut with an
// ellipsis at the end.
QString TitleToShow(const QString& title, const QFontMetrics& metrics, int width_px);

}  // namespace humtone::platform
