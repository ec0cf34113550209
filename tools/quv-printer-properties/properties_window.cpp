// The device property sheet window.
#include "properties_window.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "quvplatform/ui_qt.h"

namespace quvprops {

namespace {
// Copies exactly s.size() UTF-16 code units, so the string does not need a terminator.
QString Q(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

PropertiesWindow::PropertiesWindow(PluginHost& host, QWidget* parent)
    : QDialog(parent), host_(host), tabs_(new QTabWidget(this)) {
  quv::ui::qt::Install();
  const auto& printer = host.printer();
  setWindowTitle(QString::fromStdString(printer.name) + tr(" Properties"));

  auto* general = new QWidget(tabs_);
  auto* form = new QFormLayout(general);
  form->addRow(tr("Printer:"), new QLabel(QString::fromStdString(printer.name), general));
  form->addRow(tr("Driver:"), new QLabel(QString::fromStdString(printer.driver), general));
  form->addRow(tr("Port:"), new QLabel(QString::fromStdString(printer.port), general));
  form->addRow(tr("Plug-in:"), new QLabel(QString::fromStdString(host.pluginPath()), general));
  tabs_->addTab(general, tr("General"));

  for (const auto& page : host.pages()) {
    HWND window = quv::ui::CreatePropertyPage(&page);
    // A page whose window cannot be created gets no tab and no entry in pageWindows_, so
    // pageWindows_ stays in step with tabs 1 and up.
    if (!window) continue;
    pageWindows_.push_back(window);
    QWidget* widget = quv::ui::qt::CreateDialogWidget(window, tabs_);
    tabs_->addTab(widget, widget->windowTitle());
  }
  // Opens on the first plug-in page when there is one; with no pages, General (index 0) stays
  // current.
  if (tabs_->count() > 1) tabs_->setCurrentIndex(1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  // OK sends PSN_KILLACTIVE and then PSN_APPLY to every page, in that order, before the dialog
  // closes.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    Notify(PSN_KILLACTIVE);
    Notify(PSN_APPLY);
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] {
    Notify(PSN_RESET);
    reject();
  });
  // Apply has the apply role, which emits neither accepted nor rejected, so it needs its own
  // connection; it notifies the pages and leaves the dialog open.
  connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { Notify(PSN_APPLY); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(buttons);
  // The tooltip is set only when the host has a non-empty title.
  if (!host.title().empty()) setToolTip(Q(host.title()));
}

PropertiesWindow::~PropertiesWindow() {
  // The widgets go first, so the backend forgets them before the page windows are destroyed.
  delete tabs_;
  // Deleting the tab widget removes it from the dialog's children, so the QDialog destructor does
  // not delete it a second time; nulling it keeps tabs() from returning a freed pointer.
  tabs_ = nullptr;
  for (HWND w : pageWindows_) quv::ui::DestroyDialog(w);
}

// Sends the code to each page window in tab order; nothing the pages return is checked, so no page
// can stop OK or Apply.
void PropertiesWindow::Notify(UINT code) {
  for (HWND w : pageWindows_) quv::ui::Notify(w, code);
}

}  // namespace quvprops
