/*
 * Builds the three help topics that belong to no single command. Each is built from a name, a
 * one-line summary, an introduction, a list of term and explanation pairs, and a section heading.
 * The topics come back in the order environment, exit codes, files. The text states rules about
 * precedence, exit statuses and file locations, so a change in how tess reads a variable, exits or
 * finds a file needs the matching change in these words.
 */
#include "cli/commands/help_topics.h"

namespace tess::cli {

std::vector<HelpTopic> helpTopics() {
  // Some terms name several variables at once, such as the upper- and lower-case proxy pairs, so
  // that one explanation covers each spelling. TESS_ENDPOINT and TESS_TOKEN also spell out where
  // they stand between flags, .tess.yml and the stored or built-in defaults.
  HelpTopic environment{
      "environment",
      "Environment variables tess reads",
      "Flags on the command line win over these variables, and the variables win over .tess.yml. The whole "
      "environment also fills ${VARIABLE} in compose files, and the values of secrets and configs declared with "
      "`environment:`.",
      {
          {"TESS_ENDPOINT", "The platform API base URL, in place of the built-in one. --endpoint and --staging "
                            "win over it; it wins over `endpoint:` in .tess.yml."},
          {"TESS_TOKEN", "The API token when --token is not given. It wins over `token:` in .tess.yml and the "
                         "token `tess login` stored."},
          {"TESS_CONFIG_HOME", "The folder of the credential store, credentials.json, in place of "
                               "$XDG_CONFIG_HOME/tess."},
          {"XDG_CONFIG_HOME", "The credential store is $XDG_CONFIG_HOME/tess/credentials.json (default: "
                              "~/.config/tess/credentials.json; on Windows %APPDATA%\\tess\\credentials.json)."},
          {"TESS_ALLOW_OUTSIDE", "Paths outside the project directory that `tess deploy` may send, separated by "
                                 "\":\", as --allow-outside gives them for one run."},
          {"TESS_DEBUG", "\"api\" prints each request to the platform on standard error, as --verbose does: "
                         "method, URL, status and time, with the Authorization header and secrets in URLs shown "
                         "as REDACTED. Names are separated by commas; \"all\" shows everything."},
          {"NO_COLOR", "Set to anything but the empty string: no colours, styles or terminal links."},
          {"CI", "Set to anything but the empty string: tess asks nothing that needs a key press, as when "
                 "standard input is not a terminal (no Ctrl-C question, no \"press any key\")."},
          {"LC_ALL, LC_CTYPE, LANG", "The first one set says whether the terminal shows UTF-8: marks such as \u2713 "
                                     "and \u2717 where it does, ok and FAIL where it does not."},
          {"HTTPS_PROXY, https_proxy", "The proxy for https URLs (the platform, registries, updates)."},
          {"HTTP_PROXY, http_proxy", "The proxy for plain http URLs."},
          {"ALL_PROXY, all_proxy", "The proxy when the variable for the URL's scheme is not set."},
          {"NO_PROXY, no_proxy", "Hosts reached without a proxy, separated by commas: names, .domains, "
                                 "addresses, address ranges (10.0.0.0/8), or * for every host."},
          {"SSL_CERT_FILE, SSL_CERT_DIR", "Trusted root certificates (a PEM file, a folder of them) in place of "
                                          "the system's."},
          {"DOCKER_HOST", "The Docker engine tess asks for local images it forwards with a deploy."},
          {"DOCKER_CONFIG", "The folder of Docker's config.json, whose registry credentials tess uses to pull "
                            "images it forwards (default: ~/.docker)."},
          {"COMPOSE_PROJECT_NAME", "The compose project's name, as docker compose reads it."},
          {"TMPDIR", "Where temporary files go (images staged for forwarding)."},
          {"PATH", "Where tess finds the docker command, which it asks for local images to forward."},
          {"HOME", "The home folder: ~ in paths, the default credential store, Docker's config (on Windows "
                   "USERPROFILE, and APPDATA for the credential store)."},
      },
      "ENVIRONMENT"};

  // Besides 0 and 1, the signal statuses follow the 128 plus signal number convention: 129 is
  // SIGHUP, 141 is SIGPIPE and 143 is SIGTERM. 130 is used for a cancelled rollout. "other" stands
  // for the exec case, where runExec passes the remote status through with exitError.
  HelpTopic exitCodes{
      "exit-codes",
      "What the exit status of tess means",
      "tess exits with one of these statuses; a script can tell them apart.",
      {
          {"0", "Success; also after detaching from a deploy (--detach, or d at the Ctrl-C question), a revision "
                "that a newer one replaced (unless --strict-superseded), and a health wait that ran out of time."},
          {"1", "Any failure: the message after \"tess:\" on standard error says what went wrong."},
          {"129", "tess was ended by a hang-up (SIGHUP: the terminal closed)."},
          {"130", "A rollout was cancelled at your request (Ctrl-C, then terminate); the previous revision stays "
                  "up."},
          {"141", "The reader of standard output went away (`tess logs web | head -2`); nothing is printed."},
          {"143", "tess was ended by SIGTERM, even when the command itself had succeeded."},
          {"other", "`tess exec`: the exit status of the remote command."},
      },
      "EXIT STATUS"};

  // This topic has no introduction, so its third field is empty. The credential store's default
  // path and the variables that move it repeat the TESS_CONFIG_HOME and XDG_CONFIG_HOME entries of
  // the environment topic, so the two must agree.
  HelpTopic files{
      "files",
      "Files tess reads and writes",
      "",
      {
          {".tess.yml", "The project file (or .tess.yaml): the nearest one from the working directory upwards, "
                        "up to the repository root or the home folder, or the one --config names. It sets the "
                        "application, deployment, organization, endpoint and compose files."},
          {"~/.config/tess/credentials.json", "The credential store: one API token per platform endpoint, written "
                                              "by `tess login`, readable by you alone. $TESS_CONFIG_HOME or "
                                              "$XDG_CONFIG_HOME move it (on Windows "
                                              "%APPDATA%\\tess\\credentials.json)."},
          {"~/.docker/config.json", "Registry credentials for the images tess pulls to forward them "
                                    "($DOCKER_CONFIG moves it)."},
      },
      "FILES"};
  // Moving hands each topic's strings and entries to the returned vector without copying them.
  return {std::move(environment), std::move(exitCodes), std::move(files)};
}

}  // namespace tess::cli
