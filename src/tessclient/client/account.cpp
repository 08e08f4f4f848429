#include "tessclient/client/account.h"

namespace tess::client {

base::Result<Identity> Me(const Client& cl, const base::Context& ctx) {
  Identity id;
  TESS_TRY_VOID(cl.Do(TESS_TRY(cl.NewRequest(ctx, "GET", "/cli/me")), id));
  return id;
}

}  // namespace tess::client
