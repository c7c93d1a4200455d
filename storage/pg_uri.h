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

}  // namespace quelar::storage
