/*
 * Checks one parsed compose file against tables of known keys before any other step sees it.
 * checkSchema validates the top-level keys and then walks services and top-level resources.
 * checkMapping looks up each key in a Table, tests the value's Shape with checkShape, and then
 * runs the Field's nested Check, which itself calls checkMapping or checkShape on deeper tables.
 * Shape checks also retag scalars in place (string, integer, boolean) so later steps see one kind.
 * YAML 1.1 booleans are accepted with a warning. The first error stops the whole walk.
 */
#include "compose/schema.h"

#include <functional>
#include <map>
#include <regex>
#include <set>

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "compose/interpolation.h"

namespace tess::compose {
namespace {

// Dict is the format's list-or-dict: a mapping or a list, never left without a value.
enum class Shape { Any, Str, Int, Bool, Scalar, StrOrList, List, Map, MapOrList, Dict, ListOfStr };

using Warnings = std::vector<std::string>;

using Check = std::function<base::Result<void>(Node&, const std::string& where, Warnings&)>;

// The nested check runs only after the shape passes, and never on a null or pending value.
struct Field {
  Shape shape = Shape::Any;
  Check nested;  // further checks of the value, after its shape
};

using Table = std::map<std::string, Field, std::less<>>;

// Dict and MapOrList accept the same node kinds and share their wording. They differ only in
// checkMapping's rule against an empty value.
std::string shapeName(Shape s) {
  switch (s) {
    case Shape::Str: return "a string";
    case Shape::Int: return "an integer";
    case Shape::Bool: return "a boolean (true or false)";
    case Shape::Scalar: return "a single value";
    case Shape::StrOrList: return "a string or a list";
    case Shape::List: return "a list";
    case Shape::ListOfStr: return "a list of strings";
    case Shape::Map: return "a mapping";
    case Shape::MapOrList:
    case Shape::Dict: return "a mapping or a list";
    case Shape::Any: return "a value";
  }
  return "a value";
}

// `service "web".build.args` reads better as `service "web": build.args`.
std::string readable(const std::string& where) {
  // Only the first `".` is replaced. A path without a quoted name, such as "networks.front", is
  // returned unchanged.
  size_t q = where.find("\".");
  if (q == std::string::npos) return where;
  return where.substr(0, q + 1) + ": " + where.substr(q + 2);
}

base::Error typeError(const Node& n, const std::string& where, Shape want) {
  // The message names the wanted shape and the node's actual kind, for example "service "web":
  // ports must be a list, not a mapping".
  return errorAt(n.mark, fmt::format("{} must be {}, not {}", readable(where), shapeName(want), n.kindName()));
}

bool isExtension(std::string_view k) { return k.starts_with("x-"); }

// YAML 1.1 spelled booleans in more ways than YAML 1.2 does; Compose still reads them.
std::optional<bool> yaml11Boolean(std::string_view lowered) {
  // The caller passes text that is already lower-cased, so "Yes", "ON" and "N" are all matched.
  if (lowered == "yes" || lowered == "y" || lowered == "on") return true;
  if (lowered == "no" || lowered == "n" || lowered == "off") return false;
  return std::nullopt;
}

base::Result<void> checkShape(Node& n, const std::string& where, Shape want, Warnings& warnings) {
  // Null and pending values satisfy every shape. Whether a value may be empty is decided by the
  // caller: checkMapping does this for Dict.
  if (n.isNull() || n.pending) return {};
  switch (want) {
    case Shape::Any: return {};
    case Shape::Str:
      if (!n.isScalar()) return base::fail(typeError(n, where, want));
      // Any scalar, including one YAML read as an integer or boolean, is retagged as a string; its
      // text is kept as written, so `tag: 1.0` stays "1.0".
      n.kind = Node::Kind::String;
      return {};
    case Shape::Scalar:
      if (!n.isScalar()) return base::fail(typeError(n, where, want));
      return {};
    case Shape::Int: {
      // The regex has no decimal point or exponent. "3" and "-2" become integers, while "3.0" and
      // "1e3" fail.
      static const std::regex intRe(R"([-+]?[0-9]+)");
      if (n.kind == Node::Kind::Int) return {};
      if (n.kind == Node::Kind::String && std::regex_match(n.text, intRe)) {
        n.kind = Node::Kind::Int;
        return {};
      }
      return base::fail(typeError(n, where, want));
    }
    case Shape::Bool: {
      if (n.kind == Node::Kind::Bool) return {};
      if (n.kind == Node::Kind::String) {
        // Case is folded before matching, so "True" is stored as Bool with text "true".
        std::string l = base::lower(n.text);
        if (l == "true" || l == "false") {
          n.kind = Node::Kind::Bool;
          n.text = l;
          return {};
        }
        // A YAML 1.1 spelling is accepted but warned about, and its text is rewritten to the
        // canonical word. For example, "yes" becomes "true".
        if (auto b = yaml11Boolean(l)) {
          warnings.push_back(errorAt(n.mark, fmt::format("{} {} is a YAML 1.1 boolean, read as {}: write true or "
                                                         "false",
                                                         readable(where), base::quote(n.text), *b))
                                 .text());
          n.kind = Node::Kind::Bool;
          n.text = *b ? "true" : "false";
          return {};
        }
      }
      return base::fail(typeError(n, where, want));
    }
    case Shape::StrOrList:
      // Only a mapping is rejected. The items of a list are not examined here.
      if (n.isMap()) return base::fail(typeError(n, where, want));
      if (n.isScalar()) n.kind = Node::Kind::String;
      return {};
    case Shape::List:
      if (!n.isSeq()) return base::fail(typeError(n, where, want));
      return {};
    case Shape::ListOfStr:
      if (!n.isSeq()) return base::fail(typeError(n, where, want));
      for (auto& i : n.items) {
        // Null items pass unchanged. Scalar items are retagged as strings, and the error names the
        // item as "<where> items".
        if (!i.isScalar() && !i.isNull()) return base::fail(typeError(i, where + " items", Shape::Str));
        if (i.isScalar()) i.kind = Node::Kind::String;
      }
      return {};
    case Shape::Map:
      if (!n.isMap()) return base::fail(typeError(n, where, want));
      return {};
    case Shape::MapOrList:
    case Shape::Dict:
      if (!n.isMap() && !n.isSeq()) return base::fail(typeError(n, where, want));
      return {};
  }
  return {};
}

// Checks the keys of a mapping against a table; extension keys pass when allowed.
base::Result<void> checkMapping(Node& n, const std::string& where, const Table& table, Warnings& warnings,
                                bool extensions = true) {
  // A null or pending mapping passes, so an empty section such as `healthcheck:` is accepted.
  if (n.isNull() || n.pending) return {};
  if (!n.isMap()) return base::fail(typeError(n, where, Shape::Map));
  for (auto& e : n.entries) {
    // Extension keys are skipped entirely, so their values are never checked. The legacy external
    // table turns this off.
    if (extensions && isExtension(e.key)) continue;
    auto it = table.find(e.key);
    if (it == table.end())
      return base::fail(errorAt(e.keyMark, fmt::format("{}: unknown key {}: remove it or check its spelling "
                                                       "(extension keys start with x-)",
                                                       readable(where), base::quote(e.key))));
    std::string sub = where + "." + e.key;
    // `!reset` may empty anything; a list-or-dict field is otherwise never left empty.
    if (it->second.shape == Shape::Dict && e.value.isNull() && e.value.tag.empty())
      return base::fail(errorAt(e.keyMark, fmt::format("{} has no value: write a mapping or a list, or remove the "
                                                       "key",
                                                       readable(sub))));
    // The shape check may retag e.value before the nested check runs, so nested checks see the
    // coerced kind.
    TESS_TRY_VOID(checkShape(e.value, sub, it->second.shape, warnings));
    if (it->second.nested && !e.value.isNull() && !e.value.pending)
      TESS_TRY_VOID(it->second.nested(e.value, sub, warnings));
  }
  return {};
}

// The table is captured by pointer, so it must outlive the returned Check. Every table used here
// is a namespace-scope constant.
Check mappingOf(const Table* table, bool extensions = true) {
  return [table, extensions](Node& n, const std::string& where, Warnings& w) {
    return checkMapping(n, where, *table, w, extensions);
  };
}

// A list whose items are strings or mappings following a table.
Check itemsOf(const Table* table, Shape scalarShape = Shape::Str) {
  // Items are addressed as "where[k]", for example "service "web".ports[2]". A mapping item is
  // checked against the table, and any other item against scalarShape.
  return [table, scalarShape](Node& n, const std::string& where, Warnings& w) -> base::Result<void> {
    for (size_t k = 0; k < n.items.size(); ++k) {
      Node& i = n.items[k];
      std::string sub = fmt::format("{}[{}]", where, k);
      if (i.isMap()) TESS_TRY_VOID(checkMapping(i, sub, *table, w));
      else TESS_TRY_VOID(checkShape(i, sub, scalarShape, w));
    }
    return {};
  };
}

// A mapping from free names (networks, services) to null or a mapping following a table.
Check namedMappings(const Table* table) {
  return [table](Node& n, const std::string& where, Warnings& w) -> base::Result<void> {
    // A non-mapping value is left alone here, because its shape was already judged by the Field's
    // Shape.
    if (!n.isMap()) return {};
    for (auto& e : n.entries) TESS_TRY_VOID(checkMapping(e.value, where + "." + e.key, *table, w));
    return {};
  };
}

Check listOrNamed(const Table* table) {
  return [table](Node& n, const std::string& where, Warnings& w) -> base::Result<void> {
    // The list form, such as `networks: [front, back]`, needs only string names. The mapping form
    // gives each name a null or a table mapping.
    if (n.isSeq()) return checkShape(n, where, Shape::ListOfStr, w);
    return namedMappings(table)(n, where, w);
  };
}

Check strOrMapping(const Table* table) {
  return [table](Node& n, const std::string& where, Warnings& w) -> base::Result<void> {
    // The short form, such as `build: ./dir`, is any scalar, retagged as a string. The long form
    // is a mapping checked against the table.
    if (n.isScalar()) {
      n.kind = Node::Kind::String;
      return {};
    }
    return checkMapping(n, where, *table, w);
  };
}

// Values the platform acts on are checked here, so that a mistake is reported now
// rather than at rollout.

base::Error valueError(const Node& n, const std::string& where, std::string_view what) {
  // Every message quotes the offending text and ends with a hint on what to write instead.
  return errorAt(n.mark, fmt::format("{} {} is not {}", readable(where), base::quote(n.text), what));
}

// A number of CPUs: a positive decimal.
base::Result<void> checkCPUs(Node& n, const std::string& where, Warnings&) {
  // The pattern accepts "2", "+2", "0.5", ".5" and "2.". The nonzero-digit test on the next line
  // then rejects "0", "0.0" and ".0". A Bool node is refused even if its text were to match.
  static const std::regex decimal(R"(\+?([0-9]+(\.[0-9]*)?|\.[0-9]+))");
  if (n.isScalar() && n.kind != Node::Kind::Bool && std::regex_match(n.text, decimal) &&
      n.text.find_first_of("123456789") != std::string::npos)
    return {};
  return base::fail(valueError(n, where, "a number of CPUs: write a positive decimal such as 0.5 or 2"));
}

// A byte size as Compose reads one: a whole number of bytes, or a number with a
// unit such as 512m, 1.5g or 2GiB.
bool isByteSize(const Node& n) {
  // The pattern is a number, an optional fraction, an optional single space, then an optional unit
  // letter, 'i' and 'b' in any case. For example, "1024", "512m", "1.5g", "2GiB" and "10 MB" all
  // match.
  static const std::regex size(R"([0-9]+(\.[0-9]+)? ?[kKmMgGtTpP]?[iI]?[bB]?)");
  // An Int node must be non-negative. An int that asInt cannot read becomes -1 and is rejected.
  if (n.kind == Node::Kind::Int) return n.asInt().value_or(-1) >= 0;
  return n.kind == Node::Kind::String && std::regex_match(n.text, size);
}

base::Result<void> checkByteSize(Node& n, const std::string& where, Warnings&) {
  if (isByteSize(n)) return {};
  return base::fail(valueError(n, where, "a byte size: write a whole number of bytes or a number with a unit, such "
                                         "as 512m or 1.5g"));
}

// Devices and GPUs are counted by a whole number, or "all".
base::Result<void> checkDeviceCounts(Node& n, const std::string& where, Warnings&) {
  // A value that is not a list is left alone, since its shape is checked elsewhere.
  if (!n.isSeq()) return {};
  for (size_t k = 0; k < n.items.size(); ++k) {
    Node* count = n.items[k].find("count");
    // Items without a count pass, as do pending counts. A count passes when it reads as an integer
    // or is the word "all", so 2 passes and "two" fails.
    if (!count || count->pending || (count->isScalar() && (count->asInt() || count->text == "all"))) continue;
    return base::fail(valueError(*count, fmt::format("{}[{}].count", where, k), "a number of devices: write a whole "
                                                                                  "number or all"));
  }
  return {};
}

// Environment variable names are strings: a key written as 1, true or ~ is not one.
base::Result<void> checkStringKeys(Node& n, const std::string& where, Warnings&) {
  // Keys YAML read as numbers, booleans or null are refused. For example, `1: x` or `true: x`
  // fails, and a null key is shown as "~".
  for (const auto& e : n.entries)
    if (e.keyKind != Node::Kind::String)
      return base::fail(errorAt(e.keyMark, fmt::format("{}: the key {} is not a string: quote it", readable(where),
                                                       e.keyKind == Node::Kind::Null ? "~" : e.key)));
  return {};
}

// Fields without a nested check, such as ulimits or ssh, are checked only for shape; their
// contents are not examined.
const Table kBuild = {
    {"additional_contexts", {Shape::Dict}},      {"args", {Shape::Dict}},         {"cache_from", {Shape::ListOfStr}},
    {"cache_to", {Shape::ListOfStr}},            {"context", {Shape::Str}},     {"dockerfile", {Shape::Str}},
    {"dockerfile_inline", {Shape::Str}},         {"entitlements", {Shape::ListOfStr}},
    {"extra_hosts", {Shape::Dict}},              {"isolation", {Shape::Str}},   {"labels", {Shape::Dict}},
    {"network", {Shape::Str}},                   {"no_cache", {Shape::Bool}},   {"platforms", {Shape::ListOfStr}},
    {"privileged", {Shape::Bool}},               {"provenance", {Shape::Any}},  {"pull", {Shape::Bool}},
    {"sbom", {Shape::Any}},                      {"secrets", {Shape::List}},    {"shm_size", {Shape::Scalar}},
    {"ssh", {Shape::MapOrList}},                 {"tags", {Shape::ListOfStr}},  {"target", {Shape::Str}},
    {"ulimits", {Shape::Map}},
};

// The same table serves both limits and reservations. cpus and memory have their value format
// checked, and devices have their counts checked.
const Table kResourceLimit = {{"cpus", {Shape::Scalar, checkCPUs}},
                              {"memory", {Shape::Scalar, checkByteSize}},
                              {"pids", {Shape::Int}},
                              {"devices", {Shape::List, checkDeviceCounts}},
                              {"generic_resources", {Shape::List}}};
// Only resources is checked below deploy's top level. placement, restart_policy and the other
// deploy mappings are checked only for being mappings.
const Table kResources = {{"limits", {Shape::Map, mappingOf(&kResourceLimit)}},
                          {"reservations", {Shape::Map, mappingOf(&kResourceLimit)}}};
const Table kDeploy = {
    {"endpoint_mode", {Shape::Str}}, {"labels", {Shape::Dict}},       {"mode", {Shape::Str}},
    {"placement", {Shape::Map}},     {"replicas", {Shape::Int}},      {"resources", {Shape::Map, mappingOf(&kResources)}},
    {"restart_policy", {Shape::Map}}, {"rollback_config", {Shape::Map}}, {"update_config", {Shape::Map}},
};
// Durations are only required to be strings here. checkRunnable checks their syntax once the files
// are merged.
const Table kHealthcheck = {{"disable", {Shape::Bool}},      {"interval", {Shape::Str}}, {"retries", {Shape::Int}},
                            {"start_interval", {Shape::Str}}, {"start_period", {Shape::Str}},
                            {"test", {Shape::StrOrList}},    {"timeout", {Shape::Str}}};
const Table kBindOpts = {{"propagation", {Shape::Str}}, {"create_host_path", {Shape::Bool}},
                         {"recursive", {Shape::Str}},   {"selinux", {Shape::Str}}};
const Table kVolumeOpts = {{"nocopy", {Shape::Bool}}, {"subpath", {Shape::Str}}, {"labels", {Shape::Dict}}};
const Table kTmpfsOpts = {{"size", {Shape::Scalar, checkByteSize}}, {"mode", {Shape::Scalar}}};
const Table kImageOpts = {{"subpath", {Shape::Str}}};
// This is the long form of a service volume. Short string volumes are checked only as strings by
// itemsOf.
const Table kVolumeMount = {
    {"type", {Shape::Str}},      {"required", {Shape::Bool}},   {"source", {Shape::Str}},
    {"target", {Shape::Str}},    {"read_only", {Shape::Bool}},  {"consistency", {Shape::Str}},
    {"bind", {Shape::Map, mappingOf(&kBindOpts)}},              {"volume", {Shape::Map, mappingOf(&kVolumeOpts)}},
    {"tmpfs", {Shape::Map, mappingOf(&kTmpfsOpts)}},            {"image", {Shape::Map, mappingOf(&kImageOpts)}},
};
// target must be an integer, while published stays a string, so a value like "8000-8010" is kept
// as text.
const Table kPort = {{"name", {Shape::Str}},     {"mode", {Shape::Str}},      {"host_ip", {Shape::Str}},
                     {"target", {Shape::Int}},   {"published", {Shape::Str}}, {"protocol", {Shape::Str}},
                     {"app_protocol", {Shape::Str}}};
const Table kServiceNetwork = {
    {"aliases", {Shape::ListOfStr}}, {"interface_name", {Shape::Str}}, {"ipv4_address", {Shape::Str}},
    {"ipv6_address", {Shape::Str}},  {"link_local_ips", {Shape::ListOfStr}}, {"mac_address", {Shape::Str}},
    {"driver_opts", {Shape::Map}},   {"priority", {Shape::Int}},        {"gw_priority", {Shape::Int}}};
// This table serves the long form of both service secrets and service configs.
const Table kFileRef = {{"source", {Shape::Str}}, {"target", {Shape::Str}}, {"uid", {Shape::Str}},
                        {"gid", {Shape::Str}},    {"mode", {Shape::Scalar}}};
const Table kDependsOn = {{"condition", {Shape::Str}}, {"restart", {Shape::Bool}}, {"required", {Shape::Bool}}};
const Table kEnvFile = {{"path", {Shape::Str}}, {"required", {Shape::Bool}}, {"format", {Shape::Str}}};
const Table kExtends = {{"service", {Shape::Str}}, {"file", {Shape::Str}}};
const Table kLogging = {{"driver", {Shape::Str}}, {"options", {Shape::Map}}};

// The list form, such as `depends_on: [db]`, needs string names. The mapping form gives each
// service a null or a mapping with condition, restart and required.
base::Result<void> checkDependsOn(Node& n, const std::string& where, Warnings& w) {
  if (n.isSeq()) return checkShape(n, where, Shape::ListOfStr, w);
  return namedMappings(&kDependsOn)(n, where, w);
}

base::Result<void> checkEnvFile(Node& n, const std::string& where, Warnings& w) {
  // A single path such as `env_file: .env` is retagged as a string. A list is checked item by
  // item, each item being a string or a kEnvFile mapping.
  if (n.isScalar()) {
    n.kind = Node::Kind::String;
    return {};
  }
  return itemsOf(&kEnvFile)(n, where, w);
}

base::Result<void> checkGPUs(Node& n, const std::string& where, Warnings& w) {
  // Only the exact lower-case "all" is accepted as a scalar. Any other scalar or mapping is
  // rejected, with a message naming its kind.
  if (n.isScalar() && n.text == "all") return {};
  if (!n.isSeq()) return base::fail(errorAt(n.mark, fmt::format("{} must be all or a list, not {}", readable(where),
                                                                n.kindName())));
  return checkDeviceCounts(n, where, w);
}

// Each service mapping is checked against this table. A key missing from it is an error unless it
// starts with x-.
const Table kService = {
    {"annotations", {Shape::Dict}}, {"attach", {Shape::Bool}}, {"blkio_config", {Shape::Map}},
    {"build", {Shape::Any, strOrMapping(&kBuild)}}, {"cap_add", {Shape::ListOfStr}}, {"cap_drop", {Shape::ListOfStr}},
    {"cgroup", {Shape::Str}}, {"cgroup_parent", {Shape::Str}}, {"command", {Shape::StrOrList}},
    {"configs", {Shape::List, itemsOf(&kFileRef)}}, {"container_name", {Shape::Str}}, {"cpu_count", {Shape::Int}},
    {"cpu_percent", {Shape::Int}}, {"cpu_period", {Shape::Int}}, {"cpu_quota", {Shape::Int}},
    {"cpu_rt_period", {Shape::Scalar}}, {"cpu_rt_runtime", {Shape::Scalar}}, {"cpu_shares", {Shape::Int}},
    {"cpus", {Shape::Scalar}}, {"cpuset", {Shape::Str}}, {"credential_spec", {Shape::Map}},
    {"depends_on", {Shape::MapOrList, checkDependsOn}}, {"deploy", {Shape::Map, mappingOf(&kDeploy)}},
    {"develop", {Shape::Map}}, {"device_cgroup_rules", {Shape::ListOfStr}}, {"devices", {Shape::List}},
    {"dns", {Shape::StrOrList}}, {"dns_opt", {Shape::ListOfStr}}, {"dns_search", {Shape::StrOrList}},
    {"domainname", {Shape::Str}}, {"entrypoint", {Shape::StrOrList}}, {"env_file", {Shape::StrOrList, checkEnvFile}},
    {"environment", {Shape::Dict, checkStringKeys}}, {"expose", {Shape::List}}, {"extends", {Shape::Any, strOrMapping(&kExtends)}},
    {"external_links", {Shape::ListOfStr}}, {"extra_hosts", {Shape::Dict}}, {"gpus", {Shape::Any, checkGPUs}},
    {"group_add", {Shape::List}}, {"healthcheck", {Shape::Map, mappingOf(&kHealthcheck)}}, {"hostname", {Shape::Str}},
    {"image", {Shape::Str}}, {"init", {Shape::Bool}}, {"ipc", {Shape::Str}}, {"isolation", {Shape::Str}},
    {"label_file", {Shape::StrOrList}}, {"labels", {Shape::Dict}}, {"links", {Shape::ListOfStr}},
    {"logging", {Shape::Map, mappingOf(&kLogging)}}, {"mac_address", {Shape::Str}}, {"mem_limit", {Shape::Scalar}},
    {"mem_reservation", {Shape::Scalar}}, {"mem_swappiness", {Shape::Int}}, {"memswap_limit", {Shape::Scalar}},
    {"models", {Shape::MapOrList}}, {"network_mode", {Shape::Str}},
    {"networks", {Shape::MapOrList, listOrNamed(&kServiceNetwork)}}, {"oom_kill_disable", {Shape::Bool}},
    {"oom_score_adj", {Shape::Int}}, {"pid", {Shape::Str}}, {"pids_limit", {Shape::Int}}, {"platform", {Shape::Str}},
    {"ports", {Shape::List, itemsOf(&kPort, Shape::Scalar)}}, {"post_start", {Shape::List}}, {"pre_stop", {Shape::List}},
    {"privileged", {Shape::Bool}}, {"profiles", {Shape::ListOfStr}}, {"provider", {Shape::Map}},
    {"pull_policy", {Shape::Str}}, {"pull_refresh_after", {Shape::Str}}, {"read_only", {Shape::Bool}},
    {"restart", {Shape::Str}}, {"runtime", {Shape::Str}}, {"scale", {Shape::Int}},
    {"secrets", {Shape::List, itemsOf(&kFileRef)}}, {"security_opt", {Shape::ListOfStr}}, {"shm_size", {Shape::Scalar}},
    {"stdin_open", {Shape::Bool}}, {"stop_grace_period", {Shape::Str}}, {"stop_signal", {Shape::Str}},
    {"storage_opt", {Shape::Map}}, {"sysctls", {Shape::Dict}}, {"tmpfs", {Shape::StrOrList}},
    {"tty", {Shape::Bool}}, {"ulimits", {Shape::Map}}, {"use_api_socket", {Shape::Bool}}, {"user", {Shape::Str}},
    {"userns_mode", {Shape::Str}}, {"uts", {Shape::Str}}, {"volumes", {Shape::List, itemsOf(&kVolumeMount)}},
    {"volumes_from", {Shape::ListOfStr}}, {"working_dir", {Shape::Str}},
};

// external has shape Any here. checkTopResources then requires it to be a boolean or a legacy
// mapping holding only name.
const Table kTopNetwork = {{"attachable", {Shape::Bool}}, {"driver", {Shape::Str}}, {"driver_opts", {Shape::Map}},
                           {"enable_ipv4", {Shape::Bool}}, {"enable_ipv6", {Shape::Bool}}, {"external", {Shape::Any}},
                           {"internal", {Shape::Bool}}, {"ipam", {Shape::Map}}, {"labels", {Shape::Dict}},
                           {"name", {Shape::Str}}};
const Table kTopVolume = {{"driver", {Shape::Str}}, {"driver_opts", {Shape::Map}}, {"external", {Shape::Any}},
                          {"labels", {Shape::Dict}}, {"name", {Shape::Str}}};
// A secret or config read from tess's own settings would carry the API token away.
base::Result<void> checkNotReserved(Node& n, const std::string& where, Warnings&) {
  // n is a string by now, having passed the Str shape. The error reuses reservedVariableError's
  // text, prefixed with the field's path.
  if (!isReservedVariable(n.text)) return {};
  return base::fail(errorAt(n.mark, fmt::format("{}: {}", readable(where), reservedVariableError(n.text).text())));
}

const Table kTopSecret = {{"driver", {Shape::Str}}, {"driver_opts", {Shape::Map}}, {"environment", {Shape::Str, checkNotReserved}},
                          {"external", {Shape::Any}}, {"file", {Shape::Str}}, {"labels", {Shape::Dict}},
                          {"name", {Shape::Str}}, {"template_driver", {Shape::Str}}};
const Table kTopConfig = {{"content", {Shape::Str}}, {"environment", {Shape::Str, checkNotReserved}}, {"external", {Shape::Any}},
                          {"file", {Shape::Str}}, {"labels", {Shape::Dict}}, {"name", {Shape::Str}},
                          {"template_driver", {Shape::Str}}};
const Table kTopModel = {{"model", {Shape::Str}}, {"context_size", {Shape::Int}}, {"runtime_flags", {Shape::ListOfStr}}};

// One or more characters, so an empty name never matches.
const std::regex& nameRe() {
  static const std::regex re("^[a-zA-Z0-9._-]+$");
  return re;
}

// Only the keys are checked. The values are checked by checkMapping.
base::Result<void> checkNames(const Node& block, const std::string& what) {
  if (!block.isMap()) return {};
  for (const auto& e : block.entries)
    if (!std::regex_match(e.key, nameRe()))
      return base::fail(errorAt(e.keyMark, fmt::format("{} name {} may hold only letters, digits, '.', '_' and '-'",
                                                       what, base::quote(e.key))));
  return {};
}

base::Result<void> checkTopResources(Node& block, const std::string& where, const Table& table,
                                     const std::string& what, Warnings& w) {
  // A block that is not a mapping fails here. A null or pending block passes and is then skipped
  // by the isMap test below.
  TESS_TRY_VOID(checkShape(block, where, Shape::Map, w));
  TESS_TRY_VOID(checkNames(block, what));
  if (!block.isMap()) return {};
  for (auto& e : block.entries) {
    // Paths read as `network "front"`, so readable turns the external sub-path into `network
    // "front": external`.
    std::string sub = fmt::format("{} {}", what, base::quote(e.key));
    TESS_TRY_VOID(checkMapping(e.value, sub, table, w));
    // The external key is checked again after checkMapping, because its table shape is Any.
    if (Node* ext = e.value.find("external")) {
      if (ext->isMap()) {
        static const Table legacy = {{"name", {Shape::Str}}};
        // The legacy mapping form allows only name and rejects x- keys, since extensions is false.
        TESS_TRY_VOID(checkMapping(*ext, sub + ".external", legacy, w, false));
      } else {
        // A string such as "yes" is coerced with a warning, as for any boolean.
        TESS_TRY_VOID(checkShape(*ext, sub + ".external", Shape::Bool, w));
      }
    }
  }
  return {};
}

}  // namespace

base::Result<void> checkSchema(Node& root, std::vector<std::string>& warnings) {
  // A file that parsed to nothing is an error rather than an empty project.
  if (root.isNull()) return base::fail(errorAt(root.mark, "the file is empty: a compose file needs a services: block"));
  if (!root.isMap())
    return base::fail(errorAt(root.mark, fmt::format("the top level must be a mapping, not {}", root.kindName())));
  // Extension keys are allowed alongside these and skipped by the loop below.
  static const std::set<std::string, std::less<>> top = {"version", "name",    "include", "services", "networks",
                                                          "volumes", "secrets", "configs", "models"};
  for (auto& e : root.entries) {
    if (isExtension(e.key)) continue;
    if (!top.contains(e.key))
      return base::fail(errorAt(e.keyMark, fmt::format("unknown top-level key {}: the compose file may have "
                                                       "version, name, include, services, networks, volumes, "
                                                       "secrets, configs, models and x- extensions",
                                                       base::quote(e.key))));
  }
  // Each top-level section is checked only when present. A file may, for example, hold only
  // networks.
  if (Node* n = root.find("name")) TESS_TRY_VOID(checkShape(*n, "name", Shape::Str, warnings));
  if (Node* n = root.find("include")) TESS_TRY_VOID(checkShape(*n, "include", Shape::List, warnings));
  if (Node* services = root.find("services")) {
    TESS_TRY_VOID(checkShape(*services, "services", Shape::Map, warnings));
    // Service names must be string keys and match nameRe before any service body is checked.
    TESS_TRY_VOID(checkStringKeys(*services, "services", warnings));
    TESS_TRY_VOID(checkNames(*services, "service"));
    if (services->isMap())
      for (auto& e : services->entries) {
        // A bare `web:` becomes an empty mapping at the key's mark, so later steps always find a
        // mapping for each service.
        if (e.value.isNull()) e.value = Node::mapping(e.keyMark);
        // Messages name the service as `service "web"`, which readable later splits at the first
        // dotted key.
        TESS_TRY_VOID(checkMapping(e.value, fmt::format("service {}", base::quote(e.key)), kService, warnings));
      }
  }
  // Each top-level block has its own table and a singular word used in its messages, such as
  // "network".
  if (Node* n = root.find("networks"))
    TESS_TRY_VOID(checkTopResources(*n, "networks", kTopNetwork, "network", warnings));
  if (Node* n = root.find("volumes")) TESS_TRY_VOID(checkTopResources(*n, "volumes", kTopVolume, "volume", warnings));
  if (Node* n = root.find("secrets")) TESS_TRY_VOID(checkTopResources(*n, "secrets", kTopSecret, "secret", warnings));
  if (Node* n = root.find("configs")) TESS_TRY_VOID(checkTopResources(*n, "configs", kTopConfig, "config", warnings));
  if (Node* n = root.find("models")) TESS_TRY_VOID(checkTopResources(*n, "models", kTopModel, "model", warnings));
  return {};
}

}  // namespace tess::compose
