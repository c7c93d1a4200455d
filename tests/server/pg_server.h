// A throwaway PostgreSQL server for a test: initdb in a temporary directory, listening on
// 127.0.0.1 at a free port and on a socket in that directory, with password logins only. PostgreSQL
// refuses to run as root, so under root (as in CI) it runs as the user nobody. It is stopped, and
// its directory removed, when the object goes, whatever the test's outcome.
#pragma once

#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server_fixture.h"

namespace quelar::server::testing {

inline const std::string kPgBin = "/usr/lib/postgresql/15/bin";

// A port nobody listens on right now.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

class PostgresServer {
 public:
  inline static const std::string kUser = "quelar";
  inline static const std::string kPassword = "pg-test-Secret-42";

  PostgresServer() = default;
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;
  ~PostgresServer() {
    if (started_) Run(Ctl("stop -m immediate"));
  }

  // Creates the cluster and starts it; false (with the reason in `error`) when that fails.
  bool Start(std::string* error) {
    port_ = FreePort();
    data_ = dir_.path + "/data";
    password_file_ = dir_.path + "/password";
    std::ofstream(password_file_) << kPassword << "\n";
    if (::geteuid() == 0) {
      passwd* nobody = ::getpwnam("nobody");
      if (!nobody) return Fail(error, "no user nobody to run PostgreSQL as");
      // The server's own files are nobody's; the password file stays readable for the client.
      if (::chown(dir_.path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
          ::chown(password_file_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        return Fail(error, "cannot hand " + dir_.path + " to nobody");
    }
    if (Run(kPgBin + "/initdb -N -A scram-sha-256 -U " + kUser + " --pwfile=" + Quote(password_file_) + " -D " +
            Quote(data_)) != 0)
      return Fail(error, "initdb failed: " + ReadFile(dir_.path + "/cmd.log"));
    // fsync off: the tests stop the server, they do not pull the plug on the machine.
    std::ofstream(data_ + "/postgresql.conf", std::ios::app)
        << "listen_addresses = '127.0.0.1'\nport = " << port_ << "\nunix_socket_directories = '" << dir_.path
        << "'\nfsync = off\nmax_connections = 200\n";
    if (!StartAgain()) return Fail(error, "pg_ctl start failed: " + ReadFile(dir_.path + "/cmd.log"));
    return true;
  }

  // Stops the server, answering every client's connection with an error ("fast" shutdown).
  bool Stop() { return Run(Ctl("stop -m fast")) == 0; }
  bool StartAgain() {
    started_ = Run(Ctl("start -w -t 30 -l " + Quote(dir_.path + "/server.log"))) == 0;
    return started_;
  }

  // A new empty database; its URI without the password.
  std::string CreateDatabase(const std::string& name) {
    Admin("CREATE DATABASE " + name);
    return Uri(name);
  }
  std::string Uri(const std::string& db) const {
    return "postgresql://" + kUser + "@127.0.0.1:" + std::to_string(port_) + "/" + db;
  }
  const std::string& password_file() const { return password_file_; }

  // A connection of the administrator's own, for a test to hold (a lock, say); the caller finishes it.
  PGconn* Connect(const std::string& db) const {
    std::string conninfo =
        "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + kUser + " password=" + kPassword + " dbname=" + db;
    return PQconnectdb(conninfo.c_str());
  }

  // Runs SQL as the administrator; true when it succeeded.
  bool Admin(const std::string& sql, const std::string& db = "postgres") {
    std::string conninfo =
        "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + kUser + " password=" + kPassword + " dbname=" + db;
    PGconn* c = PQconnectdb(conninfo.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
      PGresult* r = PQexec(c, sql.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      PQclear(r);
    }
    PQfinish(c);
    return ok;
  }

 private:
  static bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
  }
  std::string Ctl(const std::string& what) const { return kPgBin + "/pg_ctl -D " + Quote(data_) + " " + what; }
  // Runs a command of PostgreSQL's as the user it may run as; its output goes to cmd.log.
  int Run(const std::string& cmd) const {
    std::string as = ::geteuid() == 0 ? "runuser -u nobody -- " : "";
    std::string line = "cd / && " + as + cmd + " >" + Quote(dir_.path + "/cmd.log") + " 2>&1";
    int rc = std::system(line.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  TempDir dir_;
  std::string data_;
  std::string password_file_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace quelar::server::testing
