// The Qt 6 Widgets backend of the dialogs: a dialog window of the layer becomes a widget with its
// controls placed from dialog units, clicks on it go to the dialog's procedure, and message boxes
// become real modal message boxes. Needs a QApplication on the calling (GUI) thread.
#ifndef QUVPLATFORM_UI_QT_H
#define QUVPLATFORM_UI_QT_H

#include <QWidget>

#include "quvplatform/ui.h"

namespace quv::ui::qt {

// Installs the backend for the process (quv::ui::SetBackend); calling it again is harmless.
QUV_API void Install();

// A widget that shows the dialog window and forwards the user's clicks to it. Each control is a
// child widget named "control-<id>" (ids of -1 are not named). The widget does not own the
// dialog window; destroy that with quv::ui::DestroyDialog after the widget.
QUV_API QWidget* CreateDialogWidget(HWND dialog, QWidget* parent = nullptr);

// Pixels for a rectangle in dialog units of the font (the platform's base-unit rule).
QUV_API QRect DialogUnitsToPixels(const QFont& font, int x, int y, int cx, int cy);

}  // namespace quv::ui::qt

#endif
