#include "tessclient/client/account.h"

#include "tessclient/client/answer_check.h"
#include "tessclient/client/client_decode.h"

namespace tess::client {

base::Result<Identity> me(const base::Context& ctx, const Client& cl) {
  Identity id;
  TESS_TRY_VOID(cl.send(TESS_TRY(cl.newRequest(ctx, "GET", "/cli/me")), id));
  // Whose token it is: an answer naming nobody says nothing.
  if (id.name().empty()) return base::fail(missingField("GET", "/cli/me", "username"));
  if (id.email.empty()) return base::fail(missingField("GET", "/cli/me", "email"));
  return id;
}

}  // namespace tess::client
