// The access list printer settings keys are made with, for tools and tests that lay out a
// machine: every user may read such a key, set its values and create subkeys under it;
// administrators and the local system have full control. Built from the layer's own security
// calls, as any program would build it.
#ifndef QUVPLATFORM_REGISTRY_SECURITY_H
#define QUVPLATFORM_REGISTRY_SECURITY_H

#include <utility>

#include "registry.h"

namespace quv {

class UsersWriteKeySecurity {
 public:
  UsersWriteKeySecurity() {
    InitializeAcl(reinterpret_cast<PACL>(acl_), sizeof acl_, ACL_REVISION);
    const std::pair<WELL_KNOWN_SID_TYPE, DWORD> aces[] = {
        {WinBuiltinUsersSid, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY},
        {WinBuiltinAdministratorsSid, KEY_ALL_ACCESS},
        {WinLocalSystemSid, KEY_ALL_ACCESS}};
    for (auto [type, mask] : aces) {
      BYTE sid[SECURITY_MAX_SID_SIZE];
      DWORD cb = sizeof sid;
      CreateWellKnownSid(type, nullptr, sid, &cb);
      AddAccessAllowedAce(reinterpret_cast<PACL>(acl_), ACL_REVISION, mask, sid);
    }
    InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd_, TRUE, reinterpret_cast<PACL>(acl_), FALSE);
    sa_ = {sizeof sa_, &sd_, FALSE};
  }
  // The attributes point into this object, so it is neither copied nor moved.
  UsersWriteKeySecurity(const UsersWriteKeySecurity&) = delete;
  UsersWriteKeySecurity& operator=(const UsersWriteKeySecurity&) = delete;

  SECURITY_ATTRIBUTES* get() { return &sa_; }

 private:
  alignas(DWORD) BYTE acl_[128];
  SECURITY_DESCRIPTOR sd_{};
  SECURITY_ATTRIBUTES sa_{};
};

}  // namespace quv

#endif
