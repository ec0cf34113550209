// The host side of a driver UI plug-in for one printer: loads the module, makes the plug-in
// object through its class factory, offers it the driver interface, announces the printer, keeps
// the plug-in's private device-mode section with the printer's settings in the spooler, and
// collects the pages the plug-in adds to the device property sheet.
#ifndef QUV_PLUGIN_HOST_H
#define QUV_PLUGIN_HOST_H

#include <stdexcept>
#include <string>
#include <vector>

#include "quvplatform/printoem.h"
#include "quvplatform/spool_admin.h"

namespace quvprops {

struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The plug-in a printer's driver uses: the USB variant for the family's USB drivers. Looked for
// in the library folder beside the program's folder, then beside the program.
std::string DefaultPluginFor(const quv::spool::PrinterInfo& printer);

class PluginHost {
 public:
  // Throws HostError with a message for people when the printer, the module or the object is
  // missing or refuses.
  PluginHost(const std::string& printerName, std::string pluginPath = {});
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  const quv::spool::PrinterInfo& printer() const { return printer_; }
  const std::string& pluginPath() const { return pluginPath_; }
  // The sheet's title as the plug-in gave it ("OEM UI Page").
  const std::u16string& title() const { return title_; }
  // The page descriptions the plug-in added, in order.
  const std::vector<PROPSHEETPAGEW>& pages() const { return pages_; }
  // The merged private section as now stored with the printer.
  const std::string& privateDevmode() const { return devmode_; }

 private:
  static LONG_PTR ComPropSheet(HANDLE sheet, UINT function, LPARAM lParam1, LPARAM lParam2);
  void MergeDevmode();

  quv::spool::PrinterInfo printer_;
  std::string pluginPath_;
  void* module_ = nullptr;
  PFN_DLLCANUNLOADNOW canUnloadNow_ = nullptr;
  IPrintOemUI* ui_ = nullptr;
  IPrintOemDriverUI* driverUi_ = nullptr;
  std::u16string printerName16_;
  std::u16string title_;
  std::vector<PROPSHEETPAGEW> pages_;
  std::string devmode_;
};

}  // namespace quvprops

#endif
