// The account behind the client's token.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"
#include "tessclient/client/records.h"

namespace tess::client {

// GET /cli/me
base::Result<Identity> Me(const Client& cl, const base::Context& ctx);

}  // namespace tess::client
