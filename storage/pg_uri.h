// The PostgreSQL URIs the operator writes: which databases they name, and how one is shown in a log.
#pragma once

#include <string>

namespace quelar::storage {

// True for the URIs that name a PostgreSQL database rather than an SQLite file.
bool IsPostgresUri(const std::string& db);

// The URI without its user's password and without its query, fit for a log line.
std::string RedactUri(const std::string& uri);

// Whether the URI carries a password itself (in its user part or as a parameter).
bool UriHasPassword(const std::string& uri);

// What a connection must ask of TLS, decided from the URI before anything connects.
struct TlsPolicy {
  // The sslmode to add in front of the URI's own parameters ("verify-full"); empty when the URI
  // (or PGSSLMODE) chooses one itself or the server is on this machine.
  std::string sslmode;
  // Not empty: the server cannot be verified as things stand, and this one line says what to do.
  std::string problem;
};

// A server on this machine (a Unix socket, localhost, a loopback address) may be reached plainly;
// any other is reached with sslmode=verify-full unless the URI or PGSSLMODE says otherwise. Then a
// root certificate must be there to verify it with: the URI's sslrootcert, PGSSLROOTCERT, or
// libpq's default file ~/.postgresql/root.crt under `home`.
TlsPolicy DecideTls(const std::string& uri, const std::string& home);

}  // namespace quelar::storage
