// The account behind the client's token.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"
#include "tessclient/client/records.h"

namespace tess::client {

// GET /cli/me
base::Result<Identity> me(const base::Context& ctx, const Client& cl);

}  // namespace tess::client
