/*
 * Checks a merged service for things that would stop it from running. It rejects an image left
 * empty with no build or provider. It checks healthcheck intervals and stop_grace_period against
 * the compose duration syntax. It checks long-form port protocols and lower-cases them in place.
 * The first problem found is returned as an error pointing at the offending node.
 */
#include "compose/runnable.h"

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "compose/duration.h"

namespace tess::compose {
namespace {

// Every message is prefixed with the quoted service name and placed at the node's mark.
base::Error serviceErrorAt(const Node& n, const std::string& service, std::string_view text) {
  return errorAt(n.mark, fmt::format("service {}: {}", base::quote(service), text));
}

base::Result<void> checkDuration(const std::string& service, const Node* value, std::string_view key) {
  // Absent, non-scalar and pending values pass, so only a written scalar is judged. For example,
  // "1m30s" and "500ms" pass, while "30" fails because it has no unit.
  if (!value || !value->isScalar() || value->pending || isComposeDuration(value->text)) return {};
  return base::fail(serviceErrorAt(*value, service,
                                   fmt::format("{} {} is not a duration: write a number with a unit, like 30s, "
                                               "1m30s or 500ms",
                                               key, base::quote(value->text))));
}

}  // namespace

base::Result<void> checkRunnable(const std::string& service, Node& svc) {
  // An image that substitution left empty names nothing to pull.
  if (const Node* image = svc.find("image");
      image && image->isScalar() && image->text.empty() && !svc.has("build") && !svc.has("provider"))
    return base::fail(serviceErrorAt(*image, service,
                                     "image is empty and there is no build: section — set the variable it comes "
                                     "from, or give the service an image or a build: section"));

  // Each key is prefixed with "healthcheck." so the message names the full path, such as
  // healthcheck.timeout.
  if (const Node* h = svc.find("healthcheck"); h && h->isMap())
    for (const char* k : {"interval", "timeout", "start_period", "start_interval"})
      TESS_TRY_VOID(checkDuration(service, h->find(k), std::string("healthcheck.") + k));
  TESS_TRY_VOID(checkDuration(service, svc.find("stop_grace_period"), "stop_grace_period"));

  if (Node* ports = svc.find("ports"); ports && ports->isSeq())
    for (Node& port : ports->items) {
      // Only mapping ports can carry a protocol. Short string ports like "80:80/udp" are not
      // examined here.
      Node* proto = port.isMap() ? port.find("protocol") : nullptr;
      if (!proto || !proto->isScalar() || proto->pending) continue;
      // The comparison ignores case, so "TCP" is accepted and stored as "tcp".
      std::string lower = base::lower(proto->text);
      if (lower != "tcp" && lower != "udp" && lower != "sctp")
        return base::fail(serviceErrorAt(
            *proto, service, fmt::format("ports: protocol {} is not tcp, udp or sctp", base::quote(proto->text))));
      // Lower-casing happens port by port, so ports before a failing one are already rewritten
      // when the error is returned.
      proto->text = lower;
    }
  return {};
}

}  // namespace tess::compose
