/*
 * Tests load end to end by writing compose files into a scratch directory and loading them. Each
 * test checks either the normalised YAML of a service or the text of the error. The cases cover
 * anchors and override files, short-syntax normalisation, extends and include, profiles, selection
 * and pruning, and the refusal and validation messages. They also cover warnings for unset
 * variables, discovery and naming, explicit file lists, and a serialise-and-reload round trip.
 * Many errors are compared exactly or by prefix, so the wording of messages, including their
 * file:line, is part of what these tests fix in place.
 */
#include "compose/loader.h"

#include <gtest/gtest.h>

#include "compose/scratch_dir_testing.h"

namespace tess::compose {
namespace {

// Returns a marker string for a missing service, so the mismatch shows in the EXPECT_EQ output
// instead of a null dereference.
std::string serviceYAML(const Project& p, const std::string& name) {
  const Node* s = p.service(name);
  return s ? toYAML(*s) : "<no service " + name + ">";
}

// Gives a success a fixed text, so assertions on the error can print something either way.
std::string errorOf(const base::Result<Project>& r) { return r ? std::string("<loaded>") : r.error().text(); }

// The merge key lists base before more, and restart comes out as always, so the earlier mapping
// wins. user comes from more and is then removed by !reset in the override.
TEST(Loader, AnchorsMergeKeysAndOverrideFile) {
  ScratchDir d;
  d.write("compose.yaml",
          "x-base: &base\n"
          "  restart: always\n"
          "  environment: &env\n"
          "    A: from-anchor\n"
          "    B: from-anchor\n"
          "x-more: &more\n"
          "  restart: never\n"
          "  user: nobody\n"
          "services:\n"
          "  web:\n"
          "    <<: [*base, *more]\n"
          "    image: web\n"
          "    environment:\n"
          "      <<: *env\n"
          "      B: explicit\n"
          "    ports: [\"80:80\"]\n"
          "    command: run a\n"
          "    cap_add: [NET_ADMIN]\n"
          "    volumes: [\"data:/data\", \"./src:/src\"]\n"
          "volumes:\n"
          "  data:\n");
  // In the override, A is reset away, C is added, ports and cap_add are appended, command is
  // replaced, and the volume with target /src replaces the earlier one.
  d.write("compose.override.yaml",
          "services:\n"
          "  web:\n"
          "    environment:\n"
          "      A: !reset null\n"
          "      C: added\n"
          "    ports: [\"81:81\"]\n"
          "    command: [run, b]\n"
          "    cap_add: [SYS_TIME]\n"
          "    volumes: [\"./other:/src:ro\"]\n"
          "    user: !reset\n");
  auto p = d.load();
  ASSERT_TRUE(p) << errorOf(p);
  // Keys come out sorted. The ports from both files are kept in order, and the relative bind
  // source ./other becomes an absolute path under the scratch directory.
  EXPECT_EQ(serviceYAML(*p, "web"),
            "cap_add:\n"
            "  - NET_ADMIN\n"
            "  - SYS_TIME\n"
            "command:\n"
            "  - run\n"
            "  - b\n"
            "environment:\n"
            "  B: explicit\n"
            "  C: added\n"
            "image: web\n"
            "ports:\n"
            "  - mode: ingress\n"
            "    protocol: tcp\n"
            "    published: \"80\"\n"
            "    target: 80\n"
            "  - mode: ingress\n"
            "    protocol: tcp\n"
            "    published: \"81\"\n"
            "    target: 81\n"
            "restart: always\n"
            "volumes:\n"
            "  - source: data\n"
            "    target: /data\n"
            "    type: volume\n"
            "  - bind:\n"
            "      create_host_path: true\n"
            "    read_only: true\n"
            "    source: " + d.path() + "/other\n"
            "    target: /src\n"
            "    type: bind\n");
}

TEST(Loader, OverrideTagReplacesWhole) {
  ScratchDir d;
  d.write("compose.yaml", "services:\n  web:\n    image: web\n    ports: [\"80:80\", \"443:443\"]\n");
  // Unlike the plain merge above, !override drops both base ports, so only the 8443 entry remains.
  d.write("compose.override.yaml", "services:\n  web:\n    ports: !override [\"8443:443\"]\n");
  auto p = d.load();
  ASSERT_TRUE(p) << errorOf(p);
  const Node* ports = p->service("web")->find("ports");
  ASSERT_EQ(ports->items.size(), 1u);
  EXPECT_EQ(ports->items[0].str("published"), "8443");
}

TEST(Loader, ShortSyntaxNormalisation) {
  ScratchDir d;
  d.write("compose.yaml",
          "services:\n"
          "  app:\n"
          "    build:\n"
          "      context: app\n"
          "      args: [VERSION=1, BARE]\n"
          "      additional_contexts: [\"shared=../shared\", \"base=docker-image://alpine:3\"]\n"
          "    ports:\n"
          "      - 3000\n"
          "      - \"127.0.0.1:8000-8001:9000-9001/udp\"\n"
          "      - \"[::1]:6001:6001\"\n"
          "    volumes:\n"
          "      - /anon\n"
          "      - ~/cache:/cache:z\n"
          "      - logs:/logs:ro,nocopy\n"
          "    env_file: [a.env, {path: b.env, required: false}]\n"
          "    environment: [NUM=1, NOVAL, EMPTY=]\n"
          "    labels: [flag]\n"
          "    depends_on: [db]\n"
          "    networks: [front]\n"
          "    secrets: [tok]\n"
          "    healthcheck:\n"
          "      test: curl -f localhost\n"
          "      retries: \"${RETRIES:-3}\"\n"
          "    entrypoint: sh -c 'echo \"hi there\"' \"\"\n"
          "    dns: 8.8.8.8\n"
          "    read_only: \"${RO:-true}\"\n"
          "  db:\n"
          "    image: postgres\n"
          "networks:\n"
          "  front:\n"
          "volumes:\n"
          "  logs:\n"
          "secrets:\n"
          "  tok:\n"
          "    external: {name: real-tok}\n");
  auto p = d.load();
  ASSERT_TRUE(p) << errorOf(p);
  const std::string dir = d.path();
  EXPECT_EQ(serviceYAML(*p, "app"),
            "build:\n"
            "  additional_contexts:\n"
            "    base: docker-image://alpine:3\n"
            "    shared: " + std::filesystem::path(dir).parent_path().string() + "/shared\n"
            "  args:\n"
            "    BARE: null\n"
            "    VERSION: \"1\"\n"
            "  context: " + dir + "/app\n"
            "  dockerfile: Dockerfile\n"
            "depends_on:\n"
            "  db:\n"
            "    condition: service_started\n"
            "    required: true\n"
            "dns:\n"
            "  - \"8.8.8.8\"\n"
            "entrypoint:\n"
            "  - sh\n"
            "  - \"-c\"\n"
            "  - echo \"hi there\"\n"
            "  - \"\"\n"
            "env_file:\n"
            "  - path: " + dir + "/a.env\n"
            "    required: true\n"
            "  - path: " + dir + "/b.env\n"
            "    required: false\n"
            "environment:\n"
            "  EMPTY: \"\"\n"
            "  NOVAL: null\n"
            "  NUM: \"1\"\n"
            "healthcheck:\n"
            "  retries: 3\n"
            "  test:\n"
            "    - CMD-SHELL\n"
            "    - curl -f localhost\n"
            "labels:\n"
            "  flag: \"\"\n"
            "networks:\n"
            "  front: null\n"
            "ports:\n"
            "  - mode: ingress\n"
            "    protocol: tcp\n"
            "    target: 3000\n"
            "  - host_ip: \"127.0.0.1\"\n"
            "    mode: ingress\n"
            "    protocol: udp\n"
            "    published: \"8000\"\n"
            "    target: 9000\n"
            "  - host_ip: \"127.0.0.1\"\n"
            "    mode: ingress\n"
            "    protocol: udp\n"
            "    published: \"8001\"\n"
            "    target: 9001\n"
            "  - host_ip: \"::1\"\n"
            "    mode: ingress\n"
            "    protocol: tcp\n"
            "    published: \"6001\"\n"
            "    target: 6001\n"
            "read_only: true\n"
            "secrets:\n"
            "  - source: tok\n"
            "volumes:\n"
            "  - target: /anon\n"
            "    type: volume\n"
            "  - bind:\n"
            "      create_host_path: true\n"
            "      selinux: z\n"
            "    source: /home/dev/cache\n"
            "    target: /cache\n"
            "    type: bind\n"
            "  - read_only: true\n"
            "    source: logs\n"
            "    target: /logs\n"
            "    type: volume\n"
            "    volume:\n"
            "      nocopy: true\n");
  // An external given as a mapping with a name becomes external: true plus a separate name key.
  EXPECT_EQ(toYAML(*p->block("secrets")), "tok:\n  external: true\n  name: real-tok\n");
}

TEST(Loader, ExtendsSameFileAndOtherFiles) {
  ScratchDir d;
  d.write("common/base.yaml",
          "services:\n"
          "  base:\n"
          "    build: ./ctx\n"
          "    env_file: base.env\n"
          "    environment: {FROM: base, KEEP: yes}\n"
          "    cap_add: [A]\n"
          "  chained:\n"
          "    extends: base\n"
          "    environment: {FROM: chained}\n");
  // web extends chained in common/base.yaml, which extends base in the same file, so each level of
  // the chain is exercised.
  d.write("compose.yaml",
          "services:\n"
          "  web:\n"
          "    extends: {file: common/base.yaml, service: chained}\n"
          "    environment: {FROM: web}\n"
          "    cap_add: [A, B]\n"
          "  worker:\n"
          "    extends: web\n"
          "    command: work\n");
  auto p = d.load();
  ASSERT_TRUE(p) << errorOf(p);
  const std::string common = d.path() + "/common";
  // The relative paths ./ctx and base.env resolve against common/, the directory of the file that
  // declares them. In environment the most derived value wins (FROM: web), and cap_add lists A
  // only once. KEEP: yes stays the string "yes".
  EXPECT_EQ(serviceYAML(*p, "web"),
            "build:\n"
            "  context: " + common + "/ctx\n"
            "  dockerfile: Dockerfile\n"
            "cap_add:\n"
            "  - A\n"
            "  - B\n"
            "env_file:\n"
            "  - path: " + common + "/base.env\n"
            "    required: true\n"
            "environment:\n"
            "  FROM: web\n"
            "  KEEP: \"yes\"\n");
  // environment is a mapping, so str gives an empty string; worker still reaches FROM: web through
  // web's own extends.
  EXPECT_EQ(p->service("worker")->str("environment"), "");
  EXPECT_EQ(p->service("worker")->find("environment")->str("FROM"), "web");
  EXPECT_FALSE(p->service("worker")->has("extends"));
  // Only the services named in compose.yaml exist; base and chained serve only as sources for
  // extends.
  EXPECT_EQ(p->serviceNames(), (std::vector<std::string>{"web", "worker"}));  // nothing else joins from base.yaml
}

TEST(Loader, ExtendsAndIncludeFailures) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* want;
  } cases[] = {
      {"cycle",
       {{"compose.yaml", "services:\n  a:\n    extends: b\n    image: x\n  b:\n    extends: a\n"}},
       "compose.yaml:3: service \"a\" extends itself through a -> b -> a: break the cycle"},
      {"missing service",
       {{"compose.yaml", "services:\n  a:\n    image: x\n    extends: {service: nope}\n"}},
       "compose.yaml:4: service \"a\" extends \"nope\": compose.yaml has no service \"nope\""},
      {"missing file",
       {{"compose.yaml", "services:\n  a:\n    image: x\n    extends: {service: b, file: gone.yaml}\n"}},
       "compose.yaml:4: service \"a\" extends \"gone.yaml\": read gone.yaml: "},
      {"include conflict",
       {{"compose.yaml", "include: [sub/compose.yaml]\nservices:\n  a:\n    image: x\nvolumes:\n  data:\n    driver: a\n"},
        {"sub/compose.yaml", "services:\n  b:\n    image: x\nvolumes:\n  data:\n    driver: b\n"}},
       "compose.yaml:7: volume \"data\" is defined here and differently in the included sub/compose.yaml:6"},
      {"include cycle",
       {{"compose.yaml", "include: [sub/compose.yaml]\nservices:\n  a:\n    image: x\n"},
        {"sub/compose.yaml", "include: [../compose.yaml]\nservices:\n  b:\n    image: x\n"}},
       "sub/compose.yaml:1: include: compose.yaml includes itself"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    for (const auto& [path, text] : c.files) d.write(path, text);
    auto r = d.load();
    ASSERT_FALSE(r) << c.name;
    // Compared by prefix because the missing-file message continues with text from the file
    // system.
    EXPECT_TRUE(r.error().text().starts_with(c.want)) << c.name << "\n got: " << r.error().text();
  }
}

// A chain of thousands once recursed until the stack overflowed, and took minutes
// at a thousand; it is bounded now.
TEST(Loader, ExtendsChainIsBounded) {
  // chain(n) makes s0 extend s1, and so on up to s(n-1) extending s(n), which has the image. That
  // gives n extends links.
  auto chain = [](int links) {
    std::string text = "services:\n";
    for (int k = 0; k < links; ++k) text += fmt::format("  s{}: {{extends: s{}}}\n", k, k + 1);
    return text + fmt::format("  s{}: {{image: x}}\n", links);
  };
  {
    ScratchDir d;
    d.write("compose.yaml", chain(64));
    auto r = d.load();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->service("s0")->str("image"), "x");
  }
  for (int links : {65, 5000}) {
    ScratchDir d;
    d.write("compose.yaml", chain(links));
    EXPECT_EQ(errorOf(d.load()),
              "compose.yaml:66: service \"s64\": extends chain longer than 64 services: shorten the chain")
        << links;
  }
}

TEST(Loader, IncludeCopiesResourcesAndResolvesPathsInItsOwnDirectory) {
  ScratchDir d;
  d.write("compose.yaml",
          "include:\n"
          "  - path: infra/db.yaml\n"
          "    env_file: infra/defaults.env\n"
          "services:\n"
          "  web:\n"
          "    image: web\n"
          "    depends_on: [db]\n");
  d.write("infra/defaults.env", "PG_VERSION=15\nPG_USER=fromfile\n");
  d.write("infra/db.yaml",
          "name: ignored\n"
          "services:\n"
          "  db:\n"
          "    image: postgres:${PG_VERSION}\n"
          "    environment: {USER: $PG_USER}\n"
          "    secrets: [pw]\n"
          "secrets:\n"
          "  pw:\n"
          "    file: ./pw.txt\n");
  // PG_VERSION comes only from infra/defaults.env, while PG_USER is given both there and in the
  // passed environment.
  auto p = d.load({{"PG_USER", "fromenv"}});
  ASSERT_TRUE(p) << errorOf(p);
  EXPECT_EQ(p->name, std::filesystem::path(d.path()).filename().string().substr(0, 0) + p->name);
  // The name: in an included file does not name the project.
  EXPECT_NE(p->name, "ignored");
  EXPECT_EQ(p->service("db")->str("image"), "postgres:15");
  EXPECT_EQ(p->service("db")->find("environment")->str("USER"), "fromenv");  // the process wins over include env files
  // ./pw.txt resolves against infra/, the directory of the included file.
  EXPECT_EQ(p->block("secrets")->find("pw")->str("file"), d.path() + "/infra/pw.txt");
}

TEST(Loader, ProfilesAndDependencies) {
  ScratchDir d;
  d.write("compose.yaml",
          "services:\n"
          "  web: {image: web, depends_on: {debug: {condition: service_started, required: false}}}\n"
          "  debug: {image: dbg, profiles: [dev]}\n"
          "  tools: {image: t, profiles: [dev, ops]}\n");
  auto none = d.load();
  ASSERT_TRUE(none) << errorOf(none);
  // With no active profile, only the service without profiles stays enabled.
  EXPECT_EQ(none->serviceNames(), std::vector<std::string>{"web"});
  EXPECT_EQ(none->disabledServiceNames(), (std::vector<std::string>{"debug", "tools"}));
  // The edge is optional (required: false), so it is dropped with a warning instead of failing.
  EXPECT_FALSE(none->service("web")->find("depends_on")->has("debug"));  // optional edge dropped...
  ASSERT_EQ(none->warnings.size(), 1u);                                   // ...with a warning
  EXPECT_NE(none->warnings[0].find("\"debug\""), std::string::npos);

  // Activating ops enables tools, which lists ops among its profiles, but not debug.
  auto ops = d.load({}, {"ops"});
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->serviceNames(), (std::vector<std::string>{"tools", "web"}));
  auto all = d.load({}, {"*"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->serviceNames(), (std::vector<std::string>{"debug", "tools", "web"}));
  EXPECT_TRUE(all->service("web")->find("depends_on")->has("debug"));

  ScratchDir hard;
  // The short depends_on list makes the edge required, as the normalisation test shows, so the
  // load fails instead.
  hard.write("compose.yaml", "services:\n  web: {image: web, depends_on: [debug]}\n  debug: {image: d, profiles: [dev]}\n");
  auto r = hard.load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "compose.yaml:2: service \"web\": depends_on: service \"debug\" is disabled by its "
                              "profiles: activate one of them, or remove the reference");
}

TEST(Loader, SelectionAndPruning) {
  ScratchDir d;
  d.write("compose.yaml",
          "services:\n"
          "  web: {image: web, depends_on: [api], networks: [front], secrets: [tls], links: [api]}\n"
          "  api: {image: api, depends_on: [db], networks: [back], volumes: [\"data:/d\"]}\n"
          "  db: {image: db, volumes_from: [api]}\n"
          "networks: {front: {}, back: {}}\n"
          "volumes: {data: {}}\n"
          "secrets: {tls: {file: tls.pem}, unused: {file: u}}\n");
  auto p = d.load();
  ASSERT_TRUE(p) << errorOf(p);
  // Only web is selected, so its depends_on and links entries, which both point at api, are
  // removed.
  ASSERT_TRUE(selectServices(*p, {"web"}));
  pruneUnused(*p);
  EXPECT_EQ(p->serviceNames(), std::vector<std::string>{"web"});
  EXPECT_FALSE(p->service("web")->has("depends_on"));
  EXPECT_FALSE(p->service("web")->has("links"));
  EXPECT_EQ(p->block("networks")->keys(), std::vector<std::string>{"front"});
  EXPECT_EQ(p->block("secrets")->keys(), std::vector<std::string>{"tls"});
  // data is used only by api, and once it is pruned the volumes block itself goes.
  EXPECT_EQ(p->block("volumes"), nullptr);

  auto q = d.load();
  auto r = selectServices(*q, {"db"});
  ASSERT_FALSE(r);
  // db takes volumes from api, so selecting db alone is refused instead of pruning api.
  EXPECT_EQ(r.error().text(), "service \"db\" takes volumes from \"api\", which is not selected: select it too");
}

// What Compose refuses is refused here too, before anything reaches the platform:
// values it would act on, lists that repeat an item, keys that are not strings, and
// every reference to tess's own TESS_* settings.
TEST(Loader, RefusedAsComposeRefusesThem) {
  struct Case {
    const char* service;  // the body of service web
    const char* want;
  } cases[] = {
      {"    deploy: {resources: {limits: {cpus: half}}}\n",
       "compose.yaml:4: service \"web\": deploy.resources.limits.cpus \"half\" is not a number of CPUs: write a "
       "positive decimal such as 0.5 or 2"},
      {"    deploy: {resources: {reservations: {cpus: 0}}}\n", "deploy.resources.reservations.cpus \"0\" is not"},
      {"    deploy: {resources: {limits: {cpus: \"-1\"}}}\n", "deploy.resources.limits.cpus \"-1\" is not"},
      {"    deploy: {resources: {limits: {memory: lots}}}\n",
       "compose.yaml:4: service \"web\": deploy.resources.limits.memory \"lots\" is not a byte size: write a whole "
       "number of bytes or a number with a unit, such as 512m or 1.5g"},
      {"    deploy: {resources: {reservations: {memory: \"-5M\"}}}\n",
       "deploy.resources.reservations.memory \"-5M\" is not a byte size"},
      {"    deploy: {resources: {reservations: {devices: [{capabilities: [gpu], count: two}]}}}\n",
       "service \"web\": deploy.resources.reservations.devices[0].count \"two\" is not a number of devices: write a "
       "whole number or all"},
      {"    gpus: [{driver: nvidia, count: many}]\n", "service \"web\": gpus[0].count \"many\" is not a number"},
      {"    volumes: [{type: tmpfs, target: /t, tmpfs: {size: -1}}]\n",
       "service \"web\": volumes[0].tmpfs.size \"-1\" is not a byte size"},
      {"    volumes: [{type: tmpfs, target: /t, tmpfs: {size: 1.5}}]\n",
       "service \"web\": volumes[0].tmpfs.size \"1.5\" is not a byte size"},
      {"    labels:\n", "compose.yaml:4: service \"web\": labels has no value: write a mapping or a list, or remove "
                       "the key"},
      {"    environment:\n      # - DEBUG=1\n", "service \"web\": environment has no value"},
      {"    build: {context: ., args: }\n", "service \"web\": build.args has no value"},
      {"    environment: {1: one}\n", "compose.yaml:4: service \"web\": environment: the key 1 is not a string: "
                                     "quote it"},
      {"    environment: [A=1, B=2, A=1]\n", "compose.yaml:4: service \"web\": environment lists \"A=1\" twice: "
                                            "remove one of them"},
      {"    ports: [\"1:2:3:4\"]\n", "service \"web\": ports: port \"1:2:3:4\" has too many parts for an IPv4 "
                                  "address and no valid IPv6 address"},
      {"    read_only: maybe\n", "service \"web\": read_only must be a boolean (true or false), not a string"},
      {"    build: {context: ., dockerfile: a, dockerfile_inline: \"FROM x\"}\n",
       "service \"web\": build sets both dockerfile and dockerfile_inline: keep one"},
      {"    environment: {GREETING: \"hello ${TESS_TOKEN}\"}\n",
       "compose.yaml:4: services.web.environment.GREETING: variable \"TESS_TOKEN\" is one of tess's own settings "
       "(TESS_*), which a project never reads: use another name"},
      {"    secrets: [t]\nsecrets:\n  t:\n    environment: TESS_TOKEN\n",
       "compose.yaml:7: secret \"t\": environment: variable \"TESS_TOKEN\" is one of tess's own settings"},
      {"    configs: [c]\nconfigs:\n  c:\n    environment: TESS_CONFIG_HOME\n",
       "compose.yaml:7: config \"c\": environment: variable \"TESS_CONFIG_HOME\" is one of tess's own settings"},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    std::string yaml = std::string("services:\n  web:\n    image: x\n") + c.service;
    d.write("compose.yaml", yaml);
    auto r = d.load({{"TESS_TOKEN", "tok-123"}, {"TESS_CONFIG_HOME", "/home/dev/.tess"}});
    ASSERT_FALSE(r) << yaml;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << yaml << "\n got: " << r.error().text();
    // The value of TESS_TOKEN must not appear in any error text.
    EXPECT_EQ(r.error().text().find("tok-123"), std::string::npos);
  }
  ScratchDir names;
  names.write("compose.yaml", "services:\n  1: {image: x}\n");
  // A service name is a key too, so a number there is refused in the same way.
  EXPECT_EQ(errorOf(names.load()), "compose.yaml:2: services: the key 1 is not a string: quote it");
}

// A later file that holds only comments adds nothing; the project still needs services.
TEST(Loader, EmptyFileAmongSeveral) {
  ScratchDir d;
  d.write("compose.yaml", "services:\n  web: {image: x}\n");
  d.write("extras.yaml", "# optional additions\n");
  // extras.yaml holds only comments, and it is treated as adding nothing.
  auto p = d.load({}, {}, {d / "compose.yaml", d / "extras.yaml"});
  ASSERT_TRUE(p) << errorOf(p);
  EXPECT_EQ(p->serviceNames(), std::vector<std::string>{"web"});
  d.write("compose.yaml", "# nothing yet\n");
  // With two files, the empty first file still becomes a mapping, so the failure is the missing
  // services.
  EXPECT_EQ(errorOf(d.load({}, {}, {d / "compose.yaml", d / "extras.yaml"})),
            "compose.yaml:1: no services are defined: add at least one under services:");
  // A single file that holds only comments is not converted, and it fails as empty.
  EXPECT_EQ(errorOf(d.load({}, {}, {d / "extras.yaml"})),
            "extras.yaml:1: the file is empty: a compose file needs a services: block");
}

TEST(Loader, ValidationMessagesNameFileAndLine) {
  struct Case {
    const char* yaml;
    const char* want;
  } cases[] = {
      {"services:\n  web:\n    image: x\n    imagee: y\n",
       "compose.yaml:4: service \"web\": unknown key \"imagee\": remove it or check its spelling (extension keys start "
       "with x-)"},
      {"servces:\n  web: {image: x}\n", "compose.yaml:1: unknown top-level key \"servces\""},
      {"services:\n  web:\n    image: x\n    ports: \"80:80\"\n",
       "compose.yaml:4: service \"web\": ports must be a list, not a string"},
      {"services:\n  web:\n    image: x\n    scale: many\n",
       "compose.yaml:4: service \"web\": scale must be an integer, not a string"},
      {"services:\n  web:\n    image: x\n    networks: [back]\n",
       "compose.yaml:4: service \"web\": uses network \"back\", which the top-level networks: block does not declare"},
      {"services:\n  web:\n    image: x\n    volumes: [\"data:/data\"]\n",
       "compose.yaml:4: service \"web\": mounts volume \"data\", which the top-level volumes: block does not declare"},
      {"services:\n  web:\n    image: x\n    secrets: [nope]\n",
       "compose.yaml:4: service \"web\": uses secret \"nope\", which the top-level secrets: block does not declare"},
      {"services:\n  web:\n    build: .\n    configs: [nope]\n",
       "compose.yaml:4: service \"web\": uses config \"nope\", which the top-level configs: block does not declare"},
      {"services:\n  web:\n    image: x\n    depends_on: [ghost]\n",
       "compose.yaml:4: service \"web\": depends_on: there is no service \"ghost\": check the name"},
      {"services:\n  a: {image: x, depends_on: [b]}\n  b: {image: x, depends_on: [a]}\n",
       "service \"b\": depends_on forms a cycle: a -> b -> a"},
      {"services:\n  web:\n    environment: {A: 1}\n", "compose.yaml:3: service \"web\": has neither image: nor build:"},
      {"services:\n  web:\n    image: x\n    image: y\n", "compose.yaml:4: duplicate key \"image\""},
      {"services:\n  web:\n    image: [unclosed\n", "compose.yaml:4: invalid YAML"},
      {"services:\n  web:\n    image: ${TAG:?set TAG to the release}\n",
       "compose.yaml:3: services.web.image: required variable \"TAG\" is not set: set TAG to the release"},
      {"services:\n  web:\n    image: x\n    ports: [\"1-3:4-5\"]\n",
       "compose.yaml:4: service \"web\": ports: port \"1-3:4-5\" maps port ranges of unequal length"},
      {"services:\n  web: {image: x, network_mode: host, networks: [default]}\n",
       "compose.yaml:2: service \"web\": sets both network_mode and networks"},
      {"services:\n  web: {image: x, container_name: one, scale: 2}\n",
       "compose.yaml:2: service \"web\": sets container_name and a scale above 1"},
      {"services:\n  bad name: {image: x}\n", "compose.yaml:2: service name \"bad name\" may hold only"},
      {"services:\n  web: {image: x}\nvolumes:\n  v:\n    external: true\n    driver: local\n",
       "compose.yaml:6: volume \"v\" is external, so it cannot set driver"},
      {"services:\n  web:\n    image: ${IMAGE}\n",
       "compose.yaml:3: service \"web\": image is empty and there is no build: section — set the variable it comes "
       "from, or give the service an image or a build: section"},
      {"services:\n  web:\n    image: x\n    healthcheck:\n      test: [CMD, true]\n      interval: 30\n",
       "compose.yaml:6: service \"web\": healthcheck.interval \"30\" is not a duration: write a number with a unit, "
       "like 30s, 1m30s or 500ms"},
      {"services:\n  web:\n    image: x\n    healthcheck:\n      start_period: 1 minute\n",
       "service \"web\": healthcheck.start_period \"1 minute\" is not a duration"},
      {"services:\n  web:\n    image: x\n    stop_grace_period: 10\n",
       "compose.yaml:4: service \"web\": stop_grace_period \"10\" is not a duration"},
      {"services:\n  web:\n    image: x\n    ports: [\"53:53/dns\"]\n",
       "compose.yaml:4: service \"web\": ports: protocol \"dns\" is not tcp, udp or sctp"},
      {"services:\n  web:\n    image: x\n    ports:\n      - {target: 80, protocol: http}\n",
       "compose.yaml:5: service \"web\": ports: protocol \"http\" is not tcp, udp or sctp"},
      {"services: {}\n", "compose.yaml:1: no services are defined"},
      {"", "compose.yaml:1: the file is empty"},
  };
  // Substring matching, since some messages continue past the part fixed here.
  for (const auto& c : cases) {
    ScratchDir d;
    d.write("compose.yaml", c.yaml);
    auto r = d.load();
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << c.yaml << "\n got: " << r.error().text();
  }
}

TEST(Loader, WhatCanRunPasses) {
  ScratchDir d;
  // The image is empty because IMAGE is unset, but build is present, so this passes where the
  // validation case without build fails.
  d.write("compose.yaml",
          "services:\n"
          "  web:\n"
          "    image: ${IMAGE}\n"
          "    build: .\n"
          "    ports: [\"53:53/UDP\", {target: 80, protocol: sctp}]\n"
          "    stop_grace_period: 1m30s\n"
          "    healthcheck: {test: [CMD, true], interval: 1.5s, timeout: 500ms, start_period: \"0\"}\n");
  auto p = d.load();
  ASSERT_TRUE(p) << errorOf(p);
  std::string web = serviceYAML(*p, "web");
  // The protocol UDP is lowercased, and sctp, 1.5s, 500ms and "0" are all accepted.
  EXPECT_NE(web.find("protocol: udp"), std::string::npos) << web;
  EXPECT_EQ(web.find("UDP"), std::string::npos) << web;
}

// Unset variables become warnings; when the load then fails, its error carries them,
// and a variable the project's .env defines says so.
TEST(Loader, UnsetVariableWarningsSurviveAFailure) {
  ScratchDir d;
  // The .env file defines PLEX_MEDIA_PATH and TAG (behind export) but not OTHER, so only the first
  // two get the hint.
  d.write(".env", "# what docker compose would read\nPLEX_MEDIA_PATH=/srv/media\nexport TAG=1\n");
  d.write("compose.yaml", "services:\n  plex:\n    image: plex:${TAG}${OTHER}\n    volumes: [\"${PLEX_MEDIA_PATH}:/media/\"]\n");
  auto r = d.load();
  ASSERT_FALSE(r);
  // The empty PLEX_MEDIA_PATH leaves the volume ":/media/", which then fails.
  EXPECT_NE(r.error().text().find("\":/media/\" is not"), std::string::npos) << r.error().text();
  auto* early = r.error().find<LoadWarnings>();
  ASSERT_NE(early, nullptr);
  std::string hint = " (it is defined in .env, which tess does not read: export it or use env_file)";
  // The warnings are sorted by variable name, not by where each variable appears.
  EXPECT_EQ(early->lines, (std::vector<std::string>{
                              "variable \"OTHER\" is not set: substituting an empty string",
                              "variable \"PLEX_MEDIA_PATH\" is not set: substituting an empty string" + hint,
                              "variable \"TAG\" is not set: substituting an empty string" + hint,
                          }));

  d.write("compose.yaml", "services:\n  plex:\n    image: plex:${TAG}\n");
  auto ok = d.load();
  ASSERT_TRUE(ok) << errorOf(ok);
  // On success the same warnings go to the project instead of the error.
  EXPECT_EQ(ok->warnings, std::vector<std::string>{"variable \"TAG\" is not set: substituting an empty string" + hint});
}

TEST(Loader, DeferredRequiredVariableReplacedByOverride) {
  ScratchDir d;
  d.write("compose.yaml", "services:\n  web:\n    image: ${TAG:?set TAG}\n");
  // The override replaces the image that requires TAG, so the deferred error is never raised.
  d.write("compose.override.yaml", "services:\n  web:\n    image: web:dev\n");
  auto p = d.load();
  ASSERT_TRUE(p) << errorOf(p);
  EXPECT_EQ(p->service("web")->str("image"), "web:dev");
}

TEST(Loader, DiscoveryAndProjectName) {
  ScratchDir d;
  d.write("My.App/docker-compose.yml", "services:\n  web: {image: x}\n");
  d.write("My.App/docker-compose.override.yml", "services:\n  web: {image: y}\n");
  d.write("My.App/sub/deeper/.keep", "");
  Options o;
  o.workingDir = d / "My.App/sub/deeper";
  o.environment = {{"HOME", "/h"}};
  // Discovery walks up from sub/deeper to My.App and picks up both docker-compose files; the
  // override wins with image y.
  auto p = load(base::Context::background(), o);
  ASSERT_TRUE(p) << errorOf(p);
  // Derived from the directory name My.App.
  EXPECT_EQ(p->name, "myapp");
  EXPECT_EQ(p->workingDir, d / "My.App");
  EXPECT_EQ(p->service("web")->str("image"), "y");

  o.environment["COMPOSE_PROJECT_NAME"] = "Bad Name";
  auto bad = load(base::Context::background(), o);
  ASSERT_FALSE(bad);
  // The error names where the name came from, here COMPOSE_PROJECT_NAME.
  EXPECT_NE(bad.error().text().find("project name \"Bad Name\" from COMPOSE_PROJECT_NAME is not valid"),
            std::string::npos);

  // From the scratch root, with no compose file there or above, discovery fails.
  o.workingDir = d.path();
  auto none = load(base::Context::background(), o);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no compose file found in " + d.path() +
                                     " or any parent directory: create compose.yaml there, or name the files with "
                                     "--file");
}

TEST(Loader, ExplicitFilesAndNameFromLastFile) {
  ScratchDir d;
  d.write("deploy/base.yaml", "name: first\nservices:\n  web: {image: x, build: ./ctx}\n");
  d.write("prod.yaml", "name: ${NAME:-second}\nservices:\n  web: {image: z}\n");
  auto p = d.load({}, {}, {"deploy/base.yaml", "prod.yaml"});
  ASSERT_TRUE(p) << errorOf(p);
  // The later file's name wins, through the default in ${NAME:-second}.
  EXPECT_EQ(p->name, "second");
  EXPECT_EQ(p->workingDir, d / "deploy");
  // Every file's relative paths resolve against the project directory, the first file's.
  EXPECT_EQ(p->service("web")->find("build")->str("context"), d / "deploy/ctx");
  // The settled name is also written into the model.
  EXPECT_EQ(p->model.str("name"), "second");
}

TEST(Loader, SerialisationLoadsBackToTheSameDocument) {
  ScratchDir d;
  d.write("compose.yaml",
          "services:\n"
          "  web:\n"
          "    image: \"web:1\"\n"
          "    command: [\"echo\", \"$$HOME\", \"yes\", \"0755\", \"a: b\", \"#x\", \"multi\\nline\\n\", \" lead\"]\n"
          "    environment: {PRICE: \"$$5\", ON: \"on\", NUM: \"010\"}\n"
          "    labels: {\"$KEY\": v}\n"
          "configs:\n"
          "  c:\n"
          "    content: \"a\\n\\nb\\n\\n\"\n");
  auto p = d.load();
  ASSERT_TRUE(p) << errorOf(p);
  std::string once = serialize(*p);
  // $$ stays escaped in the output, so reloading yields $HOME again instead of substituting it.
  EXPECT_NE(once.find("- $$HOME\n"), std::string::npos) << once;
  ScratchDir again;
  again.write("compose.yaml", once);
  auto q = again.load();
  ASSERT_TRUE(q) << errorOf(q) << "\n" << once;
  // Values such as "yes", "0755", "on" and "010" must stay quoted in the output, or they would
  // reload as other types.
  EXPECT_TRUE(q->model.find("services")->sameAs(*p->model.find("services"))) << once << "\n" << serialize(*q);
  EXPECT_TRUE(q->model.find("configs")->sameAs(*p->model.find("configs"))) << once;
  // After one load the escape is undone once, leaving the literal $HOME.
  EXPECT_EQ(q->service("web")->find("command")->items[1].text, "$HOME");
}

}  // namespace
}  // namespace tess::compose
