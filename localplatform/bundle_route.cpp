// The bundle upload: a multipart body whose manifest describes the compose document,
// one archive per build context and per uploaded additional context, the secret
// values and the forwarded images. Everything is checked as it streams through:
// parts against the manifest, every archive inflated and its tar stream hashed
// against the digest the manifest gives. Only then does a revision begin. An upload
// identical to the deployment's newest revision is refused with a 409 naming it,
// unless the manifest asks for force.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "base/text_format.h"
#include "localplatform/applications.h"
#include "localplatform/archive_check.h"
#include "localplatform/compose_services.h"
#include "localplatform/multipart_parser.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

// Size caps on the text parts, checked as their bytes arrive: 1 MiB for the manifest, 16 MiB for
// the compose document and 1 MiB for each secret value.
constexpr size_t kMaxManifest = 1 << 20;
constexpr size_t kMaxCompose = 16 << 20;
constexpr size_t kMaxSecret = 1 << 20;

// A digest here is exactly 64 lower-case hex digits with no "sha256:" prefix; upper case is
// refused.
bool isDigest(const Json& v) {
  if (!v.is_string()) return false;
  auto s = v.get<std::string>();
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A string member, or empty when the key is missing or holds a non-string.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Checks the manifest's shape; the parts are checked against it as they arrive.
base::Result<void> checkManifest(const Json& m) {
  // Only the shape is checked here. Whether the listed services exist is checked when the compose
  // part, which must come second, ends.
  if (!m.is_object()) return base::failf("manifest is not a JSON object");
  if (str(m, "client").empty()) return base::failf("manifest has no client");
  const Json& contexts = m.value("contexts", Json());
  if (!contexts.is_null() && !contexts.is_array()) return base::failf("manifest contexts is neither a list nor null");
  std::set<std::string> services;
  // A missing or null contexts means no build contexts.
  for (auto& c : contexts.is_array() ? contexts : Json::array()) {
    std::string svc = str(c, "service");
    if (svc.empty()) return base::failf("manifest lists a context without a service");
    // Each service may have one context, since its part is named "context:<service>".
    if (!services.insert(svc).second) return base::failf("manifest lists the context of {} twice", base::quote(svc));
    if (!isDigest(c.value("contextSha256", Json())))
      return base::failf("manifest context of {} has no valid contextSha256", base::quote(svc));
    for (auto& a : c.value("additionalContexts", Json::array()))
      if (str(a, "name").empty() || !isDigest(a.value("contextSha256", Json())))
        return base::failf("manifest additional context of {} lacks a name or a valid contextSha256", base::quote(svc));
  }
  // Each image entry needs a service and a digest. The digest is what an "image:<digest>" part
  // must carry.
  for (auto& im : m.value("images", Json::array()))
    if (str(im, "service").empty() || !isDigest(im.value("contextSha256", Json())))
      return base::failf("manifest image entry lacks a service or a valid contextSha256");
  return {};
}

// Receives the parts in order and checks each as it streams in.
class BundleReceiver : public MultipartParser::Sink {
public:
  // held holds the image digests the platform already has; these may stand in for image parts the
  // body leaves out.
  explicit BundleReceiver(std::set<std::string> held) : held_(std::move(held)) {}

  // Part names select a kind: "context:<service>", "additional-context:<service>:<name>",
  // "image:<digest>" and "secret:<service>:<name>", besides the manifest and the compose document.
  // Each name may appear only once.
  base::Result<void> begin(const PartHeader& h) override {
    name_ = h.name;
    if (!seen_.insert(name_).second) return base::failf("part {} appears twice", base::quote(name_));
    ++count_;
    // This fixed order guarantees that manifest_ and serviceNames_ are already filled by end()
    // when any later part is looked up against them.
    if (count_ == 1 && name_ != "manifest")
      return base::failf("the first part must be the manifest, not {}", base::quote(name_));
    if (count_ == 2 && name_ != "compose")
      return base::failf("the second part must be the compose document, not {}", base::quote(name_));
    kind_ = Kind::Other;
    text_.clear();
    // Releases the previous archive part's checker.
    check_.reset();
    if (name_ == "manifest" || name_ == "compose") {
      kind_ = name_ == "manifest" ? Kind::Manifest : Kind::Compose;
      return {};
    }
    if (name_.starts_with("context:")) {
      std::string svc = name_.substr(8);
      const Json* c = context(svc);
      if (!c) return base::failf("part {} is not in the manifest", base::quote(name_));
      expected_ = str(*c, "contextSha256");
      kind_ = Kind::Archive;
      // The checker keeps the Dockerfile path the context names, defaulting to "Dockerfile" at the
      // context root.
      check_ = std::make_unique<ArchiveCheck>(c->value("dockerfile", "Dockerfile"));
      return {};
    }
    if (name_.starts_with("additional-context:")) {
      std::string rest = name_.substr(19);
      size_t colon = rest.find(':');
      // The service is the text before the first colon and the name is everything after it. So
      // "additional-context:web:base" means service "web" and name "base".
      const Json* c = colon == std::string::npos ? nullptr : context(rest.substr(0, colon));
      const Json* a = c ? additional(*c, rest.substr(colon + 1)) : nullptr;
      if (!a) return base::failf("part {} is not in the manifest", base::quote(name_));
      expected_ = str(*a, "contextSha256");
      // An image-kind additional context counts as delivered for its digest. That can also satisfy
      // an images entry with the same digest in complete().
      if (str(*a, "kind") == "image") received_.insert(expected_);
      kind_ = Kind::Archive;
      check_ = std::make_unique<ArchiveCheck>();
      return {};
    }
    if (name_.starts_with("image:")) {
      // The part's name carries the digest, which must be one the manifest lists under images.
      expected_ = name_.substr(6);
      bool listed = false;
      for (auto& im : manifest_.value("images", Json::array())) listed = listed || str(im, "contextSha256") == expected_;
      if (!listed) return base::failf("part {} is not in the manifest", base::quote(name_));
      received_.insert(expected_);
      kind_ = Kind::Archive;
      check_ = std::make_unique<ArchiveCheck>();
      return {};
    }
    if (name_.starts_with("secret:")) {
      std::string rest = name_.substr(7);
      size_t colon = rest.find(':');
      std::string svc = rest.substr(0, colon);
      // Both names must be present: "secret:web" and "secret:web:" are refused.
      if (colon == std::string::npos || colon + 1 == rest.size())
        return base::failf("part {} does not name a service and a secret", base::quote(name_));
      // serviceNames_ was filled when the compose part ended, so secrets can only name services of
      // that document.
      if (!serviceNames_.contains(svc))
        return base::failf("part {} names service {}, which the compose document does not have", base::quote(name_),
                           base::quote(svc));
      kind_ = Kind::Secret;
      return {};
    }
    return base::failf("unexpected part {}", base::quote(name_));
  }

  base::Result<void> data(std::string_view bytes) override {
    switch (kind_) {
      case Kind::Manifest:
      case Kind::Compose:
      case Kind::Secret: {
        // Text parts are buffered whole, up to their cap. Archive parts are streamed through their
        // checker and never buffered.
        size_t cap = kind_ == Kind::Manifest ? kMaxManifest : kind_ == Kind::Compose ? kMaxCompose : kMaxSecret;
        if (text_.size() + bytes.size() > cap) return base::failf("part {} is larger than {} bytes", base::quote(name_), cap);
        text_.append(bytes);
        return {};
      }
      case Kind::Archive:
        if (auto r = check_->feed(bytes); !r) return base::failf("part {}: {}", base::quote(name_), r.error().text());
        return {};
      case Kind::Other:
        return {};
    }
    return {};
  }

  base::Result<void> end() override {
    switch (kind_) {
      case Kind::Manifest: {
        // Parses without exceptions, so malformed JSON yields a discarded value instead of
        // throwing.
        manifest_ = Json::parse(text_, nullptr, false);
        if (manifest_.is_discarded()) return base::failf("manifest is not JSON");
        return checkManifest(manifest_);
      }
      case Kind::Compose: {
        compose_ = text_;
        auto services = composeServices(compose_);
        if (!services) return base::fail(services.error());
        services_ = std::move(*services);
        for (auto& s : services_) serviceNames_.insert(s.name);
        // Now that the services are known, every context and image the manifest lists must belong
        // to one of them.
        for (auto& c : contexts())
          if (!serviceNames_.contains(str(c, "service")))
            return base::failf("manifest lists the context of {}, which the compose document does not have",
                               base::quote(str(c, "service")));
        for (auto& im : manifest_.value("images", Json::array()))
          if (!serviceNames_.contains(str(im, "service")))
            return base::failf("manifest lists image {} for service {}, which the compose document does not have",
                               base::quote(str(im, "image")), base::quote(str(im, "service")));
        return {};
      }
      case Kind::Secret:
        // Only the value's SHA-256 is kept, keyed by the full part name, and it feeds the upload
        // digest.
        secrets_[name_] = sha256Hex(text_);
        return {};
      case Kind::Archive: {
        auto sum = check_->finish();
        if (!sum) return base::failf("part {}: {}", base::quote(name_), sum.error().text());
        // The digest is of the inflated tar stream, not of the compressed bytes, so compressing
        // the same tar differently still matches.
        if (*sum != expected_)
          return base::failf("part {} does not match its digest: its tar stream hashes to {}, the manifest says {}",
                             base::quote(name_), *sum, expected_);
        // A context with no file at its Dockerfile path stores nothing here, and services() then
        // supplies a placeholder.
        if (name_.starts_with("context:") && check_->file()) dockerfiles_[name_.substr(8)] = *check_->file();
        // Entry names are kept for context and additional-context parts, but not for image parts.
        if (!name_.starts_with("image:")) entries_[name_] = check_->names();
        return {};
      }
      case Kind::Other:
        return {};
    }
    return {};
  }

  // After the closing boundary: everything the manifest promises is there (or held).
  base::Result<void> complete() const {
    // Runs after the parser has finished. Each part passed its own checks as it ended, so only
    // presence is left to verify.
    if (!seen_.contains("manifest")) return base::failf("the body has no manifest");
    if (!seen_.contains("compose")) return base::failf("the body has no compose document");
    for (auto& c : contexts()) {
      std::string svc = str(c, "service");
      if (!seen_.contains("context:" + svc))
        return base::failf("the manifest lists the context of {}, but the body has no part {}", base::quote(svc),
                           base::quote("context:" + svc));
      for (auto& a : c.value("additionalContexts", Json::array())) {
        std::string part = "additional-context:" + svc + ":" + str(a, "name");
        if (seen_.contains(part)) continue;
        // Only an image-kind additional context may be missing from the body, and only when the
        // platform holds its digest.
        if (str(a, "kind") == "image" && held_.contains(str(a, "contextSha256"))) continue;
        return base::failf("the manifest lists {}, but the body has no such part and the platform does not hold it",
                           base::quote(part));
      }
    }
    for (auto& im : manifest_.value("images", Json::array())) {
      std::string digest = str(im, "contextSha256");
      // received_ also holds the digests of image-kind additional contexts sent in this body.
      if (!received_.contains(digest) && !held_.contains(digest))
        return base::failf("image {} of service {} was neither sent nor held by the platform", base::quote(str(im, "image")),
                           base::quote(str(im, "service")));
    }
    return {};
  }

  // What makes two uploads the same: the document, the archives' digests, the
  // images and the secret values.
  std::string digest() const {
    // The force flag, the deployment name and whether an image was sent or held are not part of
    // it. So the same content uploaded again matches whether its images were re-sent or not.
    Json d{{"compose", compose_},
           {"partial", manifest_.value("partial", false)},
           {"contexts", contexts()},
           {"images", manifest_.value("images", Json::array())},
           {"secrets", secrets_}};
    return sha256Hex(d.dump());
  }

  const Json& manifest() const { return manifest_; }
  const std::set<std::string>& received() const { return received_; }
  // Entry names of every context archive received, by part name.
  Json entries() const { return Json(entries_); }

  std::vector<ServiceSpec> services() const {
    std::vector<ServiceSpec> out;
    for (auto& s : services_) {
      // A service that is not built keeps an empty Dockerfile.
      ServiceSpec plan{s.name, "", s.ports};
      if (s.built) {
        // Dockerfiles are keyed by service name, taken from the "context:<service>" part that
        // carried them.
        auto it = dockerfiles_.find(s.name);
        // A Dockerfile outside its context still builds; the simulation just has no
        // steps to show for it.
        plan.dockerfile = it != dockerfiles_.end() ? it->second : "# Dockerfile outside the build context\n";
      }
      out.push_back(std::move(plan));
    }
    return out;
  }

private:
  enum class Kind { Manifest, Compose, Archive, Secret, Other };

  // An absent or non-array contexts reads as an empty list, so callers can always iterate it.
  const Json& contexts() const {
    static const Json none = Json::array();
    auto it = manifest_.find("contexts");
    return it != manifest_.end() && it->is_array() ? *it : none;
  }
  const Json* context(const std::string& svc) const {
    for (auto& c : contexts())
      if (str(c, "service") == svc) return &c;
    return nullptr;
  }
  static const Json* additional(const Json& c, const std::string& name) {
    auto it = c.find("additionalContexts");
    if (it == c.end() || !it->is_array()) return nullptr;
    for (auto& a : *it)
      if (str(a, "name") == name) return &a;
    return nullptr;
  }

  // Image digests the platform held when the upload began; they are not re-read during parsing.
  std::set<std::string> held_;
  Json manifest_ = Json::object();
  std::string compose_;
  std::vector<ComposeService> services_;
  std::set<std::string> serviceNames_;
  std::map<std::string, std::string> secrets_;  // part name -> SHA-256 of the value
  // Service name -> kept Dockerfile content.
  std::map<std::string, std::string> dockerfiles_;
  // Part name -> entry names, stored on the revision as archiveEntries.
  std::map<std::string, std::vector<std::string>> entries_;
  std::set<std::string> received_;              // image digests that came with the body
  // Every part name received so far, used to refuse duplicates and to check presence in
  // complete().
  std::set<std::string> seen_;
  // Counts parts, so the first two can be required to be the manifest and the compose document.
  int count_ = 0;
  // The fields from here on describe the part being received: its name, kind, buffered text,
  // expected digest and archive checker.
  std::string name_;
  Kind kind_ = Kind::Other;
  std::string text_;
  std::string expected_;
  std::unique_ptr<ArchiveCheck> check_;
};

// The deployment's newest revision, or null.
Json newestRevision(const Json& doc, const std::string& org, const std::string& app, const std::string& deployment) {
  const Json* best = nullptr;
  auto revs = doc.find("revisions");
  if (revs == doc.end()) return nullptr;
  for (auto& r : *revs) {
    if (r.value("app", "") != app || r.value("org", "") != org || r.value("deployment", "") != deployment) continue;
    // A tie in createdAt goes to the later revision in iteration order. The result is a copy
    // rather than a pointer into the document.
    if (!best || r.value("createdAt", int64_t{0}) >= best->value("createdAt", int64_t{0})) best = &r;
  }
  return best ? *best : Json(nullptr);
}

std::string uploadKeyName(const std::string& org, const std::string& app, const std::string& key) {
  // For example, org "team", app "web" and key "k1" give "team/web/k1", so keys are scoped to one
  // application.
  return org + "/" + app + "/" + key;
}

// The revision the upload carrying `key` became, or "".
std::string revisionByUploadKey(const State& s, const std::string& org, const std::string& app, const std::string& key) {
  // Scans every revision and returns the id of the first one carrying this application's key.
  return s.read([&](const Json& doc) -> std::string {
    auto revs = doc.find("revisions");
    if (revs == doc.end()) return "";
    for (auto& [revID, r] : revs->items())
      if (r.value("app", "") == app && r.value("org", "") == org && r.value("uploadKey", "") == key) return revID;
    return "";
  });
}

void uploadBundle(State& s, Request& req, Reply& rep) {
  std::string org = req.queryValue("org").value_or("");
  // The application must resolve for this user before any of the body is parsed.
  auto app = s.read([&](const Json& doc) { return lookupApplication(doc, req.username, req.params["app"], org); });
  if (!app) return sendJSON(rep, app.error().status, app.error().body);
  auto te = req.header("Transfer-Encoding");
  // A body declared as chunked is refused with 411.
  if (te && te->find("chunked") != std::string::npos)
    return sendError(rep, 411, "the bundle must declare its Content-Length: chunked uploads are not accepted");
  auto boundary = multipartBoundary(req.header("Content-Type").value_or(""));
  if (!boundary) return sendError(rep, 400, "expected a multipart/form-data body with a boundary");

  // A snapshot of the held image digests, taken before parsing.
  std::set<std::string> held = s.read([](const Json& doc) {
    std::set<std::string> out;
    for (auto& d : doc.value("heldImages", Json::array())) out.insert(d.get<std::string>());
    return out;
  });
  BundleReceiver receiver(std::move(held));
  MultipartParser parser(*boundary, receiver);
  // The body is handed to the parser in transport-sized pieces, as it would arrive.
  std::string_view body = req.body;
  // Feeds the parser and checkers 64 KiB at a time, as streaming input would arrive.
  for (size_t off = 0; off < body.size(); off += 64 * 1024)
    if (auto r = parser.feed(body.substr(off, 64 * 1024)); !r) return sendError(rep, 400, r.error().text());
  if (auto r = parser.finish(); !r) return sendError(rep, 400, r.error().text());
  // Parse errors, failed part checks and missing parts all answer 400 with the message.
  if (auto r = receiver.complete(); !r) return sendError(rep, 400, r.error().text());

  std::string appSlug = app->value("slug", ""), appOrg = app->value("organization", "");
  // A manifest without a deployment uploads to the default, "production".
  std::string deployment = deploymentNameOrDefault(str(receiver.manifest(), "deployment"));
  std::string digest = receiver.digest();
  bool force = receiver.manifest().value("force", false);
  // Without force, the only conflict is an upload whose digest equals that of the same
  // deployment's newest revision; an older identical revision does not count.
  if (!force) {
    Json same = s.read([&](const Json& doc) {
      Json r = newestRevision(doc, appOrg, appSlug, deployment);
      return !r.is_null() && r.value("bundleDigest", "") == digest ? r : Json(nullptr);
    });
    if (!same.is_null()) {
      std::string status = statusAt(same["timeline"], wallMs());
      int64_t seq = same.value("sequence", int64_t{0});
      return sendJSON(rep, 409,
                      Json{{"error", fmt::format("this upload is identical to revision #{} of {} ({}): deploy with "
                                                 "--force to mint a new revision anyway",
                                                 seq, base::quote(deployment), status)},
                           {"id", same.value("id", "")},
                           {"sequence", seq},
                           {"status", status},
                           {"url", same.value("url", "")}});
    }
  }

  // An upload cancelled by its key is refused however late its body arrives; one let
  // through claims its key, so a cancel from now on answers with the revision.
  std::string key = req.header("Idempotency-Key").value_or("");
  // The claim happens in one write. An absent entry, or one already "taken" by an earlier attempt
  // with the same key, lets this upload proceed and leaves it "taken". Only "cancelled" refuses.
  if (!key.empty()) {
    bool cancelled = false;
    auto claimed = s.write([&](Json& doc) {
      Json& entry = doc["uploadKeys"][uploadKeyName(appOrg, appSlug, key)];
      cancelled = entry.is_string() && entry.get<std::string>() == "cancelled";
      if (!cancelled) entry = "taken";
    });
    if (!claimed) return sendError(rep, 500, claimed.error().text());
    if (cancelled) return sendError(rep, 409, fmt::format("the upload {} was cancelled", base::quote(key)));
  }

  RevisionSpec plan;
  plan.app = appSlug;
  plan.org = appOrg;
  plan.deployment = deployment;
  plan.services = receiver.services();
  plan.partial = receiver.manifest().value("partial", false);
  plan.baseURL = baseURLOf(req);
  // If starting the revision fails, the claim is removed, so a later cancel marks the key as
  // cancelled.
  auto started = startRevision(s, plan);
  if (!started) {
    if (!key.empty()) (void)s.write([&](Json& doc) { doc["uploadKeys"].erase(uploadKeyName(appOrg, appSlug, key)); });
    return sendError(rep, 500, started.error().text());
  }
  Json answer = *started;
  auto saved = s.write([&](Json& doc) {
    // Stores the bundle digest used for duplicate detection, the archive entry names, and the
    // upload key that revisionByUploadKey searches for.
    doc["revisions"][answer.value("id", "")]["bundleDigest"] = digest;
    doc["revisions"][answer.value("id", "")]["archiveEntries"] = receiver.entries();
    if (!key.empty()) doc["revisions"][answer.value("id", "")]["uploadKey"] = key;
    auto& heldImages = doc["heldImages"];
    if (!heldImages.is_array()) heldImages = Json::array();
    // Images sent with this body join the held set, so later uploads may omit them. Digests
    // already held are not added twice.
    for (auto& d : receiver.received())
      if (std::find(heldImages.begin(), heldImages.end(), d) == heldImages.end()) heldImages.push_back(d);
  });
  if (!saved) return sendError(rep, 500, saved.error().text());
  // The answer gives the digest with a "sha256:" prefix, though it is stored without one.
  answer["digest"] = "sha256:" + digest;
  sendJSON(rep, 201, answer);
}

// Whether the upload sent with an Idempotency-Key became a revision, for a client
// whose upload was cut off before the answer.
void findUploadByKey(State& s, Request& req, Reply& rep) {
  std::string org = req.queryValue("org").value_or("");
  auto app = s.read([&](const Json& doc) { return lookupApplication(doc, req.username, req.params["app"], org); });
  if (!app) return sendJSON(rep, app.error().status, app.error().body);
  std::string appSlug = app->value("slug", ""), appOrg = app->value("organization", "");
  const std::string& key = req.params["key"];
  // Answers 404 until some revision records this key, including while a claimed upload is still
  // starting its revision.
  std::string id = revisionByUploadKey(s, appOrg, appSlug, key);
  if (id.empty()) return sendError(rep, 404, fmt::format("no upload with key {} reached {}", base::quote(key), base::quote(appSlug)));
  sendJSON(rep, 200, revisionRecord(s, appSlug, id, wallMs()));
}

// A client that gave up on its upload: a body with this key arriving later is
// refused (204), or, when the upload already became a revision, the answer is a 409
// carrying that revision.
void cancelUploadByKey(State& s, Request& req, Reply& rep) {
  std::string org = req.queryValue("org").value_or("");
  auto app = s.read([&](const Json& doc) { return lookupApplication(doc, req.username, req.params["app"], org); });
  if (!app) return sendJSON(rep, app.error().status, app.error().body);
  std::string appSlug = app->value("slug", ""), appOrg = app->value("organization", "");
  const std::string& key = req.params["key"];
  bool taken = false;
  // Reads and marks in one write. Anything but "taken" (absent, or already cancelled) becomes
  // "cancelled".
  auto saved = s.write([&](Json& doc) {
    Json& entry = doc["uploadKeys"][uploadKeyName(appOrg, appSlug, key)];
    taken = entry.is_string() && entry.get<std::string>() == "taken";
    if (!taken) entry = "cancelled";
  });
  if (!saved) return sendError(rep, 500, saved.error().text());
  // 204 with an empty body; any later upload with this key then gets a 409.
  if (!taken) return rep.send(204, {}, "");
  // A claimed key becomes a revision within moments; the wait is bounded all the same.
  std::string id;
  // Polls up to 100 times at 50 ms intervals, about five seconds in all, for the revision carrying
  // the key.
  for (int i = 0; i < 100 && (id = revisionByUploadKey(s, appOrg, appSlug, key)).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A claim with no revision yet answers 503 so that the client asks again.
  if (id.empty()) return sendError(rep, 503, "the upload is still being turned into a revision: ask again");
  Json rev = revisionRecord(s, appSlug, id, wallMs());
  rev["error"] = fmt::format("the upload already became revision #{}", rev.value("sequence", int64_t{0}));
  sendJSON(rep, 409, rev);
}

}  // namespace

// The handlers capture the state by reference, so the state must outlive the router.
void registerBundleRoutes(Router& r, State& s) {
  r.add("POST", "/applications/{app}/bundle", [&s](Request& q, Reply& p) { uploadBundle(s, q, p); });
  r.add("GET", "/cli/applications/{app}/uploads/{key}", [&s](Request& q, Reply& p) { findUploadByKey(s, q, p); });
  r.add("DELETE", "/cli/applications/{app}/uploads/{key}", [&s](Request& q, Reply& p) { cancelUploadByKey(s, q, p); });
}

}  // namespace tess::localplatform
