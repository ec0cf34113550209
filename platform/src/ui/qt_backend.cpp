// The Qt 6 Widgets backend of the dialog model.
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

#include "quvplatform/ui_qt.h"

namespace quv::ui::qt {

namespace {

QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

class QtBackend final : public Backend {
 public:
  // Only the low four bits of type choose the buttons. MB_OKCANCEL shows Ok and Cancel, and any
  // other value shows Ok alone. The box's parent is the owner's page widget, or none when the
  // owner has no live page.
  int MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) override {
    QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text),
                    (type & 0xF) == MB_OKCANCEL ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok,
                    pages_.value(owner));
    // MB_ICONERROR is the only style that gets an icon; every other style shows none.
    if (type & MB_ICONERROR) box.setIcon(QMessageBox::Critical);
    // Cancel maps to IDCANCEL, and any other result of exec maps to IDOK.
    return box.exec() == QMessageBox::Cancel ? IDCANCEL : IDOK;
  }
  // Mirrors a state set through the dialog model onto the page's check box, which is found by its
  // control-<id> object name. Dialogs without a page, and ids that are not check boxes, are
  // ignored. The signal blocker keeps the box from emitting signals while its state is set.
  void ControlChanged(HWND dialog, int id, UINT state) override {
    QWidget* page = pages_.value(dialog);
    if (!page) return;
    if (auto* box = page->findChild<QCheckBox*>(QStringLiteral("control-%1").arg(id))) {
      QSignalBlocker quiet(box);
      box->setChecked(state == BST_CHECKED);
    }
  }
  // Maps a dialog window to its page. QPointer reads as null once the widget is deleted.
  QHash<HWND, QPointer<QWidget>> pages_;
};

QtBackend& TheBackend() {
  static QtBackend backend;
  return backend;
}

}  // namespace

void Install() {
  // The templates name the platform's dialog font; show it in a font this machine has.
  QFont::insertSubstitutions(QStringLiteral("MS Shell Dialog"),
                             {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
  SetBackend(&TheBackend());
}

// Example: if the 52 letters measure 312 px, 312/26 = 12 and baseX = (12+1)/2 = 6. With a font
// height of 13, x = 10 becomes (10*6+2)/4 = 15 px and y = 8 becomes (8*13+4)/8 = 13 px.
QRect DialogUnitsToPixels(const QFont& font, int x, int y, int cx, int cy) {
  QFontMetrics fm(font);
  // The platform's base units: the average width of the Latin letters and the font's height.
  int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  int baseX = (width / 26 + 1) / 2;
  int baseY = fm.height();
  // Horizontal units are quarters of baseX and vertical units are eighths of baseY, each rounded
  // to the nearest pixel.
  auto h = [&](int v) { return (v * baseX + 2) / 4; };
  auto v = [&](int u) { return (u * baseY + 4) / 8; };
  return QRect(h(x), v(y), h(cx), v(cy));
}

QWidget* CreateDialogWidget(HWND dialog, QWidget* parent) {
  auto info = Describe(dialog);
  auto* page = new QWidget(parent);
  // A dialog that cannot be described gets an empty widget, which is never registered in pages_.
  if (!info) return page;
  QFont font(Q(info->font));
  // A point size of zero or less falls back to 8.
  font.setPointSize(info->pointSize > 0 ? info->pointSize : 8);
  page->setFont(font);
  page->setWindowTitle(Q(info->caption));
  QRect size = DialogUnitsToPixels(font, 0, 0, info->cx, info->cy);
  page->setMinimumSize(size.width(), size.height());
  page->resize(size.width(), size.height());
  for (const auto& c : info->controls) {
    QWidget* w = nullptr;
    switch (c.kind) {
      case Kind::GroupBox:
        w = new QGroupBox(Q(c.text), page);
        break;
      case Kind::CheckBox: {
        auto* box = new QCheckBox(Q(c.text), page);
        box->setChecked(c.state == BST_CHECKED);
        // Text on the left of the box, as the style asks.
        if (c.style & BS_LEFTTEXT) box->setLayoutDirection(Qt::RightToLeft);
        int id = c.id;
        // The page is the connection's context, so the connection ends when the page is destroyed.
        // The handle and id are captured by value.
        QObject::connect(box, &QCheckBox::clicked, page, [dialog, id] { Click(dialog, id); });
        w = box;
        break;
      }
      case Kind::PushButton: {
        auto* button = new QPushButton(Q(c.text), page);
        int id = c.id;
        QObject::connect(button, &QPushButton::clicked, page, [dialog, id] { Click(dialog, id); });
        w = button;
        break;
      }
      // Any other kind of control is shown as a plain label with its text.
      default:
        w = new QLabel(Q(c.text), page);
        break;
    }
    // ControlChanged and tests find controls by this name.
    if (c.id != -1) w->setObjectName(QStringLiteral("control-%1").arg(c.id));
    w->setGeometry(DialogUnitsToPixels(font, c.x, c.y, c.cx, c.cy));
    w->setFocusPolicy((c.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
    w->setVisible(c.style & WS_VISIBLE);
  }
  TheBackend().pages_.insert(dialog, page);
  // Removing the entry on destruction keeps MessageBox and ControlChanged from using a page after
  // it is gone.
  QObject::connect(page, &QObject::destroyed, [dialog] { TheBackend().pages_.remove(dialog); });
  return page;
}

}  // namespace quv::ui::qt
