/*
 * Keeps the platform's state as one JSON document and stores tokens only as SHA-256 hex. `open`
 * builds a `State` from the seed, or from the saved file with any missing top-level seed keys
 * filled in. Every later change goes through `write`, which runs the change under `mu_` and then
 * `saveLocked`. `putToken` and `tokenOwner` are the write and lookup sides of the token table, and
 * both hash the secret with `sha256Hex`.
 */
#include "localplatform/state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "os/atomic_file.h"
#include "os/random_hex.h"
#include "os/atomic_file.h"
#include "os/random_hex.h"

namespace tess::localplatform {

namespace {

// Every key here is top-level, so `open` can copy any key that an older state file lacks.
Json seed() {
  return Json{
      {"accounts", Json::array({{{"username", "dev"}, {"displayName", "Local Developer"}, {"email", "dev@localhost"}}})},
      {"organizations", Json::array({{{"slug", "local"}, {"name", "Local"}}})},
      {"memberships", Json::array({{{"username", "dev"},
                                    {"organization", "local"},
                                    {"role", "owner"},
                                    {"canCreateApplications", true}}})},
      {"tokens", Json::array()},
  };
}

// Each byte becomes two digits, high nibble first; for example 0x3f gives "3f". The result is
// always twice `n` characters long.
std::string toHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[p[i] >> 4];
    s[2 * i + 1] = digits[p[i] & 15];
  }
  return s;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // `len` receives the digest length, 32 for SHA-256, so the hex string has 64 characters.
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return toHex(md, len);
}

std::string randomHex(size_t n) { return os::randomHex(n); }

base::Result<std::unique_ptr<State>> State::open(const std::string& dataDir) {
  auto s = std::unique_ptr<State>(new State());
  s->dataDir_ = dataDir;
  s->doc_ = seed();
  // An empty directory means the state lives only in memory: nothing is read or written, and
  // `saveLocked` returns at once.
  if (dataDir.empty()) return s;
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  if (ec) return base::failf("create data directory {}: {}", dataDir, ec.message());
  ::chmod(dataDir.c_str(), 0700);
  std::string path = dataDir + "/state.json";
  if (std::filesystem::exists(path)) {
    auto text = TESS_TRY(os::readFile(path));
    // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
    auto j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return base::failf("read {}: not a JSON object", path);
    s->doc_ = std::move(j);
    // Keys added by a newer seed appear in old state too.
    Json fresh = seed();
    // Only absent keys are copied; existing values are kept even when their shape differs. The
    // merged document is not saved until the next `write`.
    for (auto& [k, v] : fresh.items())
      if (!s->doc_.contains(k)) s->doc_[k] = v;
    return s;
  }
  // `saveLocked` expects `mu_` held. This path writes the seed so the file exists after the first
  // open.
  std::lock_guard lock(s->mu_);
  TESS_TRY_VOID(s->saveLocked());
  return s;
}

base::Result<void> State::saveLocked() {
  if (dataDir_.empty()) return {};
  std::string path = dataDir_ + "/state.json";
  // The document is pretty-printed with two-space indents and ends with a newline.
  if (auto r = os::writeFileAtomic(path, doc_.dump(2) + "\n", 0600, ".state-"); !r)
    return base::fail(base::wrapf(r.error(), "save {}", path));
  return {};
}

base::Result<void> State::putToken(const std::string& id, const std::string& token, const std::string& username,
                                   const std::string& label) {
  return write([&](Json& doc) {
    auto& tokens = doc["tokens"];
    // `erase` returns the next element, so removing entries inside the loop is allowed. Every
    // entry with this id goes before the new one is appended.
    for (auto it = tokens.begin(); it != tokens.end();)
      it = (*it).value("id", "") == id ? tokens.erase(it) : it + 1;
    tokens.push_back({{"id", id}, {"label", label}, {"username", username}, {"sha256", sha256Hex(token)}});
  });
}

std::optional<TokenOwner> State::tokenOwner(const std::string& token) const {
  // The hash and the clock are computed once, before the lock is taken.
  std::string want = sha256Hex(token);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return read([&](const Json& doc) -> std::optional<TokenOwner> {
    for (auto& t : doc.value("tokens", Json::array())) {
      // A token minted with a lifetime stops working when it ends.
      if (t.contains("expiresUnix") && t["expiresUnix"].get<int64_t>() <= now) continue;
      std::string have = t.value("sha256", "");
      // `CRYPTO_memcmp` takes the same time wherever the digests differ. The first live match
      // wins.
      if (have.size() == want.size() && CRYPTO_memcmp(have.data(), want.data(), want.size()) == 0)
        return TokenOwner{t.value("username", ""), t.value("label", ""), t.value("id", "")};
    }
    return std::nullopt;
  });
}

Json State::account(const std::string& username) const {
  return read([&](const Json& doc) -> Json {
    for (auto& a : doc.value("accounts", Json::array()))
      if (a.value("username", "") == username) return a;
    return nullptr;
  });
}

}  // namespace tess::localplatform
