// The device property sheet of one printer in a Qt window: a General tab from the spooler and a
// tab for each page the plug-in added, with OK, Cancel and Apply as on the platform's sheets.
#ifndef QUV_PROPERTIES_WINDOW_H
#define QUV_PROPERTIES_WINDOW_H

#include <QDialog>
#include <QTabWidget>
#include <vector>

#include "plugin_host.h"

namespace quvprops {

class PropertiesWindow : public QDialog {
  Q_OBJECT
 public:
  // The host must outlive the window.
  explicit PropertiesWindow(PluginHost& host, QWidget* parent = nullptr);
  ~PropertiesWindow() override;

  QTabWidget* tabs() const { return tabs_; }
  // The plug-in's page windows, in tab order after General.
  const std::vector<HWND>& pageWindows() const { return pageWindows_; }

 private:
  void Notify(UINT code);
  PluginHost& host_;
  QTabWidget* tabs_;
  std::vector<HWND> pageWindows_;
};

}  // namespace quvprops

#endif
