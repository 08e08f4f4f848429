#include "tessclient/client/account.h"

#include "tessclient/client/client_decode.h"

namespace tess::client {

base::Result<Identity> me(const base::Context& ctx, const Client& cl) {
  Identity id;
  TESS_TRY_VOID(cl.send(TESS_TRY(cl.newRequest(ctx, "GET", "/cli/me")), id));
  return id;
}

}  // namespace tess::client
