// Where names of hosts and users are looked up.
#pragma once

namespace tess::os {

// A statically linked C library cannot load the host's name-service modules (it aborts
// in the loader when one is named, as Fedora's "resolve", Ubuntu's "mdns4_minimal" or
// "sss" are): such a build looks up hosts in the hosts file and DNS and users and groups
// in their files, whatever the host's nsswitch.conf names. Elsewhere the host's own
// configuration holds. Call before the first lookup.
void useBuiltInNameServicesWhenStatic();

}  // namespace tess::os
