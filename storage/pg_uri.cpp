/*
 * Recognises PostgreSQL URIs, strips them for logging and decides how strictly a connection must
 * check its server. The functions share no state and none of them connects. The redaction serves
 * twice: for printing, and for the password test, which looks whether anything was cut. The TLS
 * decision reads the URI through libpq's own parser and turns to the environment for settings the
 * URI leaves out.
 */
#include "storage/pg_uri.h"

#include <libpq-fe.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

namespace quelar::storage {

bool IsPostgresUri(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string RedactUri(const std::string& uri) {
  auto scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  std::string rest = uri.substr(scheme + 3);
  rest = rest.substr(0, rest.find('?'));
  // The search for '@' runs backwards from the first '/', so an '@' in the path is not taken for
  // the end of the user part; without a '/' it covers all of `rest`. "u:pw@h/db" becomes "u@h/db".
  auto at = rest.rfind('@', rest.find('/'));
  if (at != std::string::npos) {
    auto colon = rest.find(':');
    if (colon < at) rest = rest.substr(0, colon) + rest.substr(at);
  }
  return uri.substr(0, scheme + 3) + rest;
}

bool UriHasPassword(const std::string& uri) {
  // RedactUri drops the query too, so both sides are compared without one and a difference can
  // only be a removed password.
  if (RedactUri(uri.substr(0, uri.find('?'))) != uri.substr(0, uri.find('?'))) return true;
  auto q = uri.find('?');
  if (q == std::string::npos) return false;
  // The leading '&' lets the first parameter match like the later ones and keeps "sslpassword="
  // from matching.
  std::string query = "&" + uri.substr(q + 1);
  return query.find("&password=") != std::string::npos;
}

namespace {

bool IsLocalHost(const std::string& host) {
  return host.empty() || host[0] == '/' || host[0] == '@' || host == "localhost" || host == "::1" ||
         host.rfind("127.", 0) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

TlsPolicy DecideTls(const std::string& uri, const std::string& home) {
  TlsPolicy policy;
  char* err = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &err);
  if (!options) {
    // libpq will refuse the URI itself, with its own words.
    if (err) PQfreemem(err);
    return policy;
  }
  std::map<std::string, std::string> given;
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val && *o->val) given[o->keyword] = o->val;
  PQconninfoFree(options);

  // Several hosts (a comma-separated list) are local only if every one of them is.
  std::string hosts = given.count("hostaddr") ? given["hostaddr"] : given["host"];
  if (hosts.empty()) hosts = Env("PGHOST");
  bool local = true;
  // With no host at all the loop runs once on an empty name, which counts as local.
  // "localhost,db1" takes two turns and is not local because of db1.
  for (size_t at = 0; at <= hosts.size();) {
    size_t comma = hosts.find(',', at);
    if (comma == std::string::npos) comma = hosts.size();
    local = local && IsLocalHost(hosts.substr(at, comma - at));
    at = comma + 1;
  }
  if (local) return policy;

  std::string mode = given.count("sslmode") ? given["sslmode"] : Env("PGSSLMODE");
  // `mode` is set along with the policy so that the default goes through the root certificate
  // checks below.
  if (mode.empty()) policy.sslmode = mode = "verify-full";
  if (mode != "verify-full" && mode != "verify-ca") return policy;
  std::string root = given.count("sslrootcert") ? given["sslrootcert"] : Env("PGSSLROOTCERT");
  if (root.empty()) root = home.empty() ? "" : home + "/.postgresql/root.crt";
  if (root == "system") {
    policy.problem =
        "postgresql: this libpq has no system root store (sslrootcert=system); name the CA file "
        "with sslrootcert=FILE in the --db URI";
  } else if (root.empty() || !FileExists(root)) {
    policy.problem = "postgresql: " + RedactUri(uri) +
                     " is reached over TLS and verified, but there is no CA to verify it with: add "
                     "sslrootcert=FILE to the --db URI, or write sslmode=require (encrypted, unverified) or "
                     "sslmode=disable (plain) in it on a private network";
  }
  return policy;
}

}  // namespace quelar::storage
