// Printer drivers as spool objects, and the "Print Spooler" service state, in the spool database.
#include "quvplatform/spool_services.h"

#include "printer_handles.h"
#include "quvplatform/machine.h"
#include "quvplatform/printer_setup.h"
#include "spool_db.h"

namespace quv::spool {

using namespace internal;

namespace {

// Case-folded UTF-8, used for every driver comparison here.
std::string Fold(const std::string& s) { return ToUtf8(FoldCase(FromUtf8(s))); }
// Name and environment are each folded and joined by a newline, so "PS Class" on "Windows x64" and
// "ps class" on "WINDOWS X64" get one key.
std::string DriverKey(const std::string& name, const std::string& env) {
  return Fold(name) + '\n' + Fold(env);
}

// Service rows exist only once the state was switched; a fresh root has a running spooler.
struct ServiceRow {
  bool running = true;
  bool disabled = false;
};
// With no row the defaults stay, so a root that was never switched reads as running and enabled.
// The caller supplies the transaction.
ServiceRow ReadService(Db& db) {
  Stmt s(db.handle(), "SELECT running, disabled FROM services WHERE name='Spooler'");
  ServiceRow r;
  if (s.Step()) {
    r.running = s.Int(0) != 0;
    r.disabled = s.Int(1) != 0;
  }
  return r;
}
// Inserts the single 'Spooler' row, or overwrites both of its flags.
void WriteService(Db& db, const ServiceRow& r) {
  Stmt(db.handle(), "INSERT INTO services(name, running, disabled) VALUES('Spooler', ?, ?) "
                    "ON CONFLICT(name) DO UPDATE SET running=excluded.running, disabled=excluded.disabled")
      .Bind(1, r.running ? 1 : 0)
      .Bind(2, r.disabled ? 1 : 0)
      .Run();
}

}  // namespace

namespace internal {
// Runs inside a read, so the state comes from one consistent view.
bool SpoolerRunningIn(Db& db) {
  return db.Read([&] { return ReadService(db).running; });
}
}  // namespace internal

// Name and environment are checked before the database is opened.
void AddDriver(const DriverInfo& driver) {
  if (driver.name.empty()) throw Error(ERROR_INVALID_PARAMETER, "a driver needs a name");
  if (driver.environment.empty()) throw Error(ERROR_INVALID_ENVIRONMENT, "a driver needs an environment");
  auto db = Db::Current();
  // The existence check and the insert share one write transaction, so two callers adding the same
  // driver cannot both succeed.
  db->Write([&] {
    Stmt exists(db->handle(), "SELECT name FROM drivers WHERE key=?");
    exists.Bind(1, DriverKey(driver.name, driver.environment));
    // The message names the driver as stored, which may differ in case from the one asked for.
    if (exists.Step())
      throw Error(ERROR_PRINTER_DRIVER_ALREADY_INSTALLED,
                  "driver '" + exists.Text(0) + "' is installed for " + driver.environment + " already");
    Stmt(db->handle(), "INSERT INTO drivers(key, name, environment) VALUES(?,?,?)")
        .Bind(1, DriverKey(driver.name, driver.environment))
        .Bind(2, driver.name)
        .Bind(3, driver.environment)
        .Run();
  });
}

// Throws ERROR_UNKNOWN_PRINTER_DRIVER when there is no such driver. For the native environment it
// throws ERROR_PRINTER_DRIVER_IN_USE when a printer uses the driver. Otherwise it deletes the
// driver in the same transaction.
void RemoveDriver(const std::string& name, const std::string& environment) {
  auto db = Db::Current();
  db->Write([&] {
    Stmt found(db->handle(), "SELECT seq FROM drivers WHERE key=?");
    found.Bind(1, DriverKey(name, environment));
    if (!found.Step())
      throw Error(ERROR_UNKNOWN_PRINTER_DRIVER, "no driver '" + name + "' for " + environment);
    // Printers run on the native environment's drivers; a driver of another environment only
    // serves clients and is never in use here.
    if (Fold(environment) == Fold(kNativeEnvironment)) {
      Stmt user(db->handle(), "SELECT name, driver FROM printers ORDER BY seq");
      while (user.Step()) {
        // Folded compare, so a printer recorded with "HP X" blocks removing "hp x".
        if (Fold(user.Text(1)) == Fold(name))
          throw Error(ERROR_PRINTER_DRIVER_IN_USE,
                      "driver '" + name + "' is in use by printer '" + user.Text(0) + "'");
      }
    }
    Stmt(db->handle(), "DELETE FROM drivers WHERE key=?").Bind(1, DriverKey(name, environment)).Run();
  });
}

// Drivers come in the order they were added.
std::vector<DriverInfo> ListDrivers() {
  auto db = Db::Current();
  return db->Read([&] {
    std::vector<DriverInfo> out;
    Stmt s(db->handle(), "SELECT name, environment FROM drivers ORDER BY seq");
    while (s.Step()) out.push_back(DriverInfo{s.Text(0), s.Text(1)});
    return out;
  });
}

bool SpoolerRunning() { return SpoolerRunningIn(*Db::Current()); }

bool SpoolerDisabled() {
  auto db = Db::Current();
  return db->Read([&] { return ReadService(*db).disabled; });
}

namespace {
void RequireAdministrator() {
  if (!SpoolAdministrator()) throw Error(ERROR_ACCESS_DENIED, "Access is denied.");
}
}  // namespace

// Rights are checked before the database is opened. Stopping a spooler that is already stopped
// reports AlreadyInState and writes nothing.
ServiceChange StopSpooler() {
  RequireAdministrator();
  auto db = Db::Current();
  return db->Write([&] {
    auto r = ReadService(*db);
    if (!r.running) return ServiceChange::AlreadyInState;
    r.running = false;
    WriteService(*db, r);
    return ServiceChange::Done;
  });
}

ServiceChange StartSpooler() {
  RequireAdministrator();
  auto db = Db::Current();
  auto change = db->Write([&] {
    auto r = ReadService(*db);
    if (r.running) return ServiceChange::AlreadyInState;
    // Disabling blocks only a start; a running spooler that is disabled keeps running.
    if (r.disabled) throw Error(ERROR_SERVICE_DISABLED, "the Print Spooler service is disabled");
    r.running = true;
    WriteService(*db, r);
    return ServiceChange::Done;
  });
  // Jobs completed while the service was down go out now, as a restarted spooler sends them.
  if (change == ServiceChange::Done) Deliver(*db);
  return change;
}

// Changes only the disabled flag and leaves the running state as it is.
void SetSpoolerDisabled(bool disabled) {
  RequireAdministrator();
  auto db = Db::Current();
  db->Write([&] {
    auto r = ReadService(*db);
    r.disabled = disabled;
    WriteService(*db, r);
  });
}

bool IsSpoolerServiceName(const std::string& name) {
  auto f = Fold(name);
  // Matches the service by either name, in any case.
  return f == "print spooler" || f == "spooler";
}

}  // namespace quv::spool
