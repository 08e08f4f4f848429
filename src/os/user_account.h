// Who runs tess: the user id that owns what tess creates, its home directory, and
// the names of other users, for messages about files they own.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tess::os {

// A user id as the system numbers users.
using UserId = uint32_t;

// The effective user id: the owner of every file tess creates.
UserId currentUser();

// $HOME, else the password database's entry for the current user.
base::Result<std::string> homeDirectory();

// The login name of `uid` with its number ("nobody (uid 65534)"), or "uid 1234" when
// the password database does not know it.
std::string userName(UserId uid);

}  // namespace tess::os
