/*
 * Talks to the score server over HTTPS and turns its answers into outcomes. A call fills a
 * Request, Exchange sends it on the calling thread's own libcurl handle and blocks until the
 * answer or the timeout, and CommonFailure sorts out a missing answer and a 429. What remains, a
 * status and a body, goes to a Read function or a status check that needs no network. Bodies are
 * capped in size, and JSON is checked for type and range before it is used. Tokens and keys are
 * checked before they go into a header, since libcurl does not do it.
 */
#include "scores/scoreclient.h"

#include <curl/curl.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "storage/score_record.h"

namespace quelar::scores {

namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// Where this libcurl looks for the system's CAs when told nothing: the distribution's own bundle,
// set when libcurl was built (Debian's /etc/ssl/certs/ca-certificates.crt, Fedora's
// /etc/pki/tls/certs/ca-bundle.crt, ...). Empty when it was built with a directory only.
std::string DefaultCAFile() {
  char* path = nullptr;
  CURL* h = curl_easy_init();
  // The call can succeed and still leave path null, when libcurl has no default file, so both are
  // tested.
  if (h && curl_easy_getinfo(h, CURLINFO_CAINFO, &path) == CURLE_OK && path) {
    std::string found = path;
    curl_easy_cleanup(h);
    return found;
  }
  if (h) curl_easy_cleanup(h);
  return "";
}

}  // namespace

// Joins the system's CAs and the extra file into one PEM text. Without an extra file it returns
// nothing, which tells Exchange to leave libcurl's defaults alone. A file that cannot be opened is
// skipped without an error.
std::string TrustedCABundle(const std::string& caFile) {
  if (caFile.empty()) return "";
  // Looked up once for the whole process, on the first call that names an extra file.
  static const std::string system = DefaultCAFile();
  std::string bundle;
  for (const std::string& path : {system, caFile}) {
    if (path.empty()) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    bundle += ss.str();
    // A file without a final newline would otherwise run its last END line into the next file's
    // BEGIN line and spoil both certificates.
    bundle += "\n";
  }
  return bundle;
}

namespace {

// Built once per thread and CA file.
const std::string& CABundle(const std::string& caFile) {
  thread_local std::string bundle;
  thread_local std::string builtFor = "\x01";
  // The files are read again only when the path changes; new contents under the same path are not
  // seen by a thread that has built its bundle.
  if (builtFor != caFile) {
    builtFor = caFile;
    bundle = TrustedCABundle(caFile);
  }
  return bundle;
}

struct Answer {
  long status = 0;
  std::string body;
  int64_t retryAfterSeconds = 0;
};

struct Sink {
  std::string* body;
  size_t limit;
};

// curl's write callback, which may run many times for one answer. Any return other than the length
// given ends the transfer with an error, which Exchange reports and CommonFailure turns into
// Unreachable. A body of exactly the limit still passes.
size_t Collect(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t len = size * n;
  // Refusing here makes curl fail the transfer: an endless or huge answer is not read.
  if (sink->body->size() + len > sink->limit) return 0;
  sink->body->append(data, len);
  return len;
}

// One handle per thread for the thread's life, so that the TLS connection is reused between
// requests. The score thread is the only one in the game; tests make their own.
class Handle {
 public:
  Handle() {
    static std::once_flag once;
    // libcurl's global set-up has to come before the first handle and run once, even when several
    // threads make their handles together.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    h_ = curl_easy_init();
  }
  ~Handle() { curl_easy_cleanup(h_); }
  CURL* get() const { return h_; }

 private:
  CURL* h_ = nullptr;
};

// One request before it is sent. Headers are whole "Name: value" lines. Each request below sets
// its own timeout, so the 3 s here is only a fallback.
struct Request {
  const char* method = "GET";
  std::string path;
  std::string body;
  std::vector<std::string> headers;
  long timeoutMs = 3000;
  size_t maxAnswerBytes = kMaxAnswerBytes;
};

// "Retry-After: 120" as seconds; an HTTP date or anything else counts as not given.
int64_t RetryAfterSeconds(CURL* h) {
  curl_header* hd = nullptr;
  // Index 0 takes the first header of that name, and -1 looks in the last response received.
  if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &hd) != CURLHE_OK) return 0;
  std::string v = hd->value;
  while (!v.empty() && v.back() == ' ') v.pop_back();
  // Only plain digits count: "120" gives 120, while "-5" and "1.5" give 0, which Backoff reads as
  // no wait given.
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return 0;
  // More digits than any sane wait: the longest wait honoured.
  if (v.size() > 9) return kMaxRetryAfterSeconds;
  // At most nine digits reach this conversion, so it cannot overflow and throw.
  return std::min<int64_t>(std::stoll(v), kMaxRetryAfterSeconds);
}

// Sends one request and waits for its answer. An error means that no usable answer came; a status
// such as 500 is still a value, and the caller has to judge it.
Result<Answer> Exchange(const ScoreServerSettings& settings, const Request& req) {
  if (settings.url.empty()) return Error("score server URL is not set");
  thread_local Handle handle;
  CURL* h = handle.get();
  if (!h) return Error("cannot create an HTTP client");
  // Forgets the options of the last request but keeps its open connections. Every option must
  // therefore be set again below, and none leaks from one request into the next, such as POST into
  // a GET.
  curl_easy_reset(h);

  std::string url = settings.url + req.path;
  Answer answer;
  curl_slist* headers = nullptr;
  // Without this, curl would add "Expect: 100-continue" and a default Content-Type to POSTs.
  headers = curl_slist_append(headers, "Expect:");
  bool hasContentType = false;
  for (const auto& hd : req.headers) {
    headers = curl_slist_append(headers, hd.c_str());
    if (hd.rfind("Content-Type:", 0) == 0) hasContentType = true;
  }
  const bool post = std::string(req.method) == "POST";
  if (post && !hasContentType) headers = curl_slist_append(headers, "Content-Type:");

  const std::string& bundle = CABundle(settings.caFile);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // A URL with any other scheme fails before anything is sent, so a password or token never
  // travels in the clear.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without an extra CA, libcurl's own defaults stand. With one, the blob takes the place of the
  // default file only (the default directory, where there is one, is still searched), so it holds
  // that file's CAs too.
  curl_blob ca{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY};
  if (!bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, req.timeoutMs);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, req.timeoutMs);
  // Keeps libcurl from using signals for its timeouts, which would not work in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A redirect is not followed, so the token and body go to the configured server only; the 3xx
  // status then counts as a failure.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Stops an answer that announces too great a length; Collect holds the limit for one that
  // announces none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.maxAnswerBytes));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so the body must outlive the transfer. The size is
    // given apart, so an empty body is sent as length 0.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else if (std::string(req.method) != "GET") {
    // Used for DELETE: curl acts as for a GET but sends this method name.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  // The handle keeps pointers to these locals after the return; the reset at the start of the next
  // call drops them before they could be used.
  Sink sink{&answer.body, req.maxAnswerBytes};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(h);
  // Freed only now, since curl uses the list itself during the transfer, and before the error
  // check, so that a failure does not leak it.
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) return Error(std::string("score server: ") + curl_easy_strerror(rc));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  if (answer.status == 429) answer.retryAfterSeconds = RetryAfterSeconds(h);
  return answer;
}

bool Is2xx(long status) { return status >= 200 && status < 300; }

Outcome Failed(ScoreFailure f) { return Outcome{f, 0, {}}; }

// The outcome every request shares: no answer, or an answer asking to wait.
std::optional<Outcome> CommonFailure(const Result<Answer>& a) {
  // The error's text stops here; a timeout, a bad certificate and an oversized answer all become
  // Unreachable.
  if (a.err) return Failed(ScoreFailure::Unreachable);
  if (a.value.status == 429) return Outcome{ScoreFailure::Busy, a.value.retryAfterSeconds, {}};
  return std::nullopt;
}

std::string Lower(std::string s) {
  // Through unsigned char, because tolower is undefined for the negative values a plain char may
  // hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Longer than any date with a sane fraction of a second: such text never reaches the regex,
// whose matching recurses once per character.
constexpr size_t kMaxDateLength = 64;

bool IsRFC3339Date(const std::string& s) {
  if (s.size() > kMaxDateLength) return false;
  static const std::regex re(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$)");
  std::smatch m;
  if (!std::regex_match(s, m, re)) return false;
  int mon = std::stoi(m[2]), day = std::stoi(m[3]), hh = std::stoi(m[4]), mm = std::stoi(m[5]), ss = std::stoi(m[6]);
  // The pattern checks digits only, so the ranges come here: 12:60:00 matches the pattern and
  // fails on its minutes. A leap second, :60, is refused too.
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 59) return false;
  // Groups 9 and 10 are the zone offset's hours and minutes, unmatched after a Z. An offset of
  // +24:00 is refused.
  if (m[9].matched && (std::stoi(m[9]) > 23 || std::stoi(m[10]) > 59)) return false;
  return true;
}

Error Mismatch(const std::string& key) { return Error("score list: value of \"" + key + "\" does not fit its field"); }

Error DecodeUnsigned(const json& v, const std::string& key, uint64_t* out) {
  // Null leaves *out as it was, so the field keeps its default. The other decoders below do the
  // same.
  if (v.is_null()) return Error();
  // The parser marks whole numbers from 0 up as unsigned, so -1 and 1.0 fail here. So does a
  // number above 64 bits, which it stores as floating point.
  if (!v.is_number_unsigned()) return Mismatch(key);
  *out = v.get<uint64_t>();
  return Error();
}

Error DecodeSigned(const json& v, const std::string& key, int64_t* out) {
  if (v.is_null()) return Error();
  // Must come before the general integer test, which is also true for unsigned values:
  // 9223372036854775808 would pass there and turn negative in the conversion.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Mismatch(key);
    }
    *out = static_cast<int64_t>(v.get<uint64_t>());
    return Error();
  }
  if (!v.is_number_integer()) return Mismatch(key);
  *out = v.get<int64_t>();
  return Error();
}

Error DecodeString(const json& v, const std::string& key, std::string* out) {
  if (v.is_null()) return Error();
  if (!v.is_string()) return Mismatch(key);
  *out = v.get<std::string>();
  return Error();
}

// The keys a proven entry carries after the date; any other key is not this game's concern.
Error DecodeProofKey(const std::string& key, const json& v, score* s) {
  // The key arrives in lower case from DecodeEntry.
  if (key == "verified") {
    if (v.is_null()) return Error();
    if (!v.is_boolean()) return Mismatch(key);
    s->Verified = v.get<bool>();
  } else if (key == "id") {
    uint64_t id = 0;
    // Read as unsigned, so a negative id is an error. A null one leaves the local at 0, and Id
    // becomes 0.
    if (Error err = DecodeUnsigned(v, key, &id)) return err;
    if (id > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Mismatch(key);
    s->Id = static_cast<int64_t>(id);
  }
  return Error();
}

// Fills one score from a JSON object, matching keys without regard to case. Keys that differ only
// in case are visited in byte order and the last one wins: "id" comes after "ID". The first value
// that does not fit fails the entry, and DecodeScores then fails the whole list. A null entry
// gives a default score.
Result<score> DecodeEntry(const json& e) {
  score s;
  if (e.is_null()) return s;
  if (!e.is_object()) return Error("score list: an entry is not an object");
  for (auto it = e.begin(); it != e.end(); ++it) {
    const json& v = it.value();
    Error err;
    switch (storage::ScoreFieldNamed(Lower(it.key()))) {
      case storage::ScoreField::Points:
        err = DecodeUnsigned(v, it.key(), &s.Points);
        break;
      case storage::ScoreField::Hit:
        err = DecodeUnsigned(v, it.key(), &s.Hit);
        break;
      case storage::ScoreField::Time:
        err = DecodeSigned(v, it.key(), &s.Duration);
        break;
      case storage::ScoreField::Name:
        err = DecodeString(v, it.key(), &s.Name);
        break;
      case storage::ScoreField::Version:
        err = DecodeString(v, it.key(), &s.Version);
        break;
      case storage::ScoreField::Date:
        // Unlike the other fields, a null date is given a fixed value instead of keeping the
        // default.
        if (v.is_null()) {
          s.Date = "0001-01-01T00:00:00Z";
        } else if (!v.is_string() || !IsRFC3339Date(v.get_ref<const std::string&>())) {
          err = Mismatch(it.key());
        } else {
          s.Date = v.get<std::string>();
        }
        break;
      case storage::ScoreField::Unknown:
        err = DecodeProofKey(Lower(it.key()), v, &s);
        break;
    }
    if (err) return err;
  }
  return s;
}

}  // namespace

std::string EncodeLoginRequest(const loginRequest& r) {
  // ordered_json writes keys in the order they are set here; plain json would sort them and put
  // Password first.
  ordered_json j;
  j["Username"] = r.Username;
  j["Password"] = r.Password;
  return storage::DumpJson(j);
}

std::string EncodeAccountRequest(const accountRequest& r) {
  ordered_json j;
  j["Username"] = r.Username;
  j["Password"] = r.Password;
  // Left out altogether when empty, not sent as an empty string.
  if (!r.Invite.empty()) j["Invite"] = r.Invite;
  return storage::DumpJson(j);
}

std::string EncodeScore(const score& s) {
  ordered_json j = storage::ScoreRecordObject(s.Points, s.Hit, s.Duration, s.Name, s.Version);
  j[storage::kDateKey] = s.Date;
  return storage::DumpJson(j);
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    // The shift binds tighter than the &, so this takes six bits at a time, the highest first.
    for (int shift : {18, 12, 6, 0}) out += kDigits[v >> shift & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    // One or two bytes are left, and the missing ones count as zero bits. The bytes 77 and 97 give
    // the digits 19, 22 and 4, written "TWE=".
    uint32_t v = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += rest == 2 ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string EncodeSubmission(const score& s, const RunProof* proof) {
  // Without a ticket the replay is left out as well, and the body is the same as for a plain
  // score.
  if (!proof || proof->ticket.empty()) return EncodeScore(s);
  ordered_json j = storage::ScoreRecordObject(s.Points, s.Hit, s.Duration, s.Name, s.Version);
  j[storage::kDateKey] = s.Date;
  j["ticket"] = proof->ticket;
  j["replay"] = Base64(proof->replay);
  return storage::DumpJson(j);
}

// Has three results: an error, no list for a JSON null, and a list, which may be empty. ListFetch
// asks again after a null but accepts "[]".
Result<std::optional<std::vector<score>>> DecodeScores(const std::string& body) {
  json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Error("score list: the answer is not JSON");
  if (j.is_null()) return std::optional<std::vector<score>>();
  if (!j.is_array()) return Error("score list: the answer is not a list");
  // A list is shown best first and the server keeps far fewer; entries past kMaxListEntries are
  // cut, not decoded, so that a hostile answer costs no more than a full one.
  std::vector<score> list;
  list.reserve(std::min<size_t>(j.size(), kMaxListEntries));
  for (const auto& e : j) {
    // A bad entry past the cut does no harm, since it is never decoded.
    if (list.size() == kMaxListEntries) break;
    auto entry = DecodeEntry(e);
    if (entry.err) return entry.err;
    list.push_back(std::move(entry.value));
  }
  return std::optional<std::vector<score>>(std::move(list));
}

// Allows tabs and printable ASCII, so line breaks and bytes above 0x7e are refused. An empty value
// passes; callers that need one present must test that themselves.
bool IsValidHeaderValue(const std::string& value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string ValidUTF8(const std::string& text) {
  // Written out and parsed back, the text becomes what a reader of the JSON sent by this client
  // would get.
  return json::parse(storage::DumpJson(ordered_json(text))).get<std::string>();
}

// Makes a server's message fit to show on one line. Each run of spaces, control characters and
// non-ASCII bytes becomes one space, and none is left at either end: "  bad\n\nname " gives "bad
// name". If the raw body holds one of the secrets, nothing of it is shown.
std::string ShowableReason(const std::string& body, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // An empty secret, such as an unused invite, would be found in every body and hide every
    // reason.
    if (!secret.empty() && body.find(secret) != std::string::npos) return "";
  }
  std::string out;
  bool space = false;
  for (unsigned char c : body) {
    if (c < 0x20 || c > 0x7e || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += static_cast<char>(c);
    if (out.size() >= kMaxReasonLength) break;
  }
  // A space and a character may be added in one step, taking the length from one below the limit
  // to one above it.
  if (out.size() > kMaxReasonLength) out.resize(kMaxReasonLength);
  return out;
}

// Draws 16 random bytes and writes them as 32 hex digits, which pass IsValidHeaderValue. The loop
// is needed because getrandom may return fewer bytes than asked for or be interrupted by a signal.
std::string NewIdempotencyKey() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // getrandom only fails on kernels older than 3.17, which this game does not run on.
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

bool IsRFC3339(const std::string& text) { return IsRFC3339Date(text); }

// The whole body is the token, taken untrimmed, so one with a line break at its end counts as a
// server failure. The caller has dealt with 429 before this.
LoginAnswer ReadLoginAnswer(long status, const std::string& body) {
  if (status == 401 || status == 403) return {Failed(ScoreFailure::LoginRefused), {}};
  // A token that cannot travel in a header would fail every submission: it is no token.
  if (!Is2xx(status) || body.empty() || !IsValidHeaderValue(body)) {
    return {Failed(ScoreFailure::ServerFailed), {}};
  }
  return {Outcome{}, body};
}

LoginAnswer ReadAccountAnswer(long status, const std::string& body, const std::vector<std::string>& secrets) {
  // 403 is caught here because ReadLoginAnswer would call it a refused login and lose the server's
  // reason. Success falls through to it, since a new account is answered with a token.
  switch (status) {
    case 409:
      return {Failed(ScoreFailure::NameTaken), {}};
    case 400:
    case 403:
      return {Outcome{ScoreFailure::AccountRefused, 0, ShowableReason(body, secrets)}, {}};
    default:
      return ReadLoginAnswer(status, body);
  }
}

ListAnswer ReadListAnswer(long status, const std::string& body) {
  if (!Is2xx(status)) return {Failed(ScoreFailure::ServerFailed), std::nullopt};
  auto list = DecodeScores(body);
  if (list.err) return {Failed(ScoreFailure::ServerFailed), std::nullopt};
  return {Outcome{}, std::move(list.value)};
}

TicketAnswer ReadTicketAnswer(long status, const std::string& body) {
  if (status == 401) return {Failed(ScoreFailure::TokenExpired), {}};
  if (!Is2xx(status)) return {Failed(ScoreFailure::ServerFailed), {}};
  json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Also catches text that is not JSON, since a discarded value is not an object.
  if (!j.is_object()) return {Failed(ScoreFailure::ServerFailed), {}};
  auto ticket = j.find("ticket");
  auto seed = j.find("seed");
  // The seed must be a whole number that fits 64 bits; a negative or fractional one is refused
  // rather than rounded.
  if (ticket == j.end() || seed == j.end() || !ticket->is_string() || !seed->is_number_unsigned()) {
    return {Failed(ScoreFailure::ServerFailed), {}};
  }
  RunTicket t{ticket->get<std::string>(), seed->get<uint64_t>()};
  // The ticket goes back in a submission as it came: printable ASCII of a bounded length.
  if (t.ticket.empty() || t.ticket.size() > kMaxTicketLength ||
      !std::all_of(t.ticket.begin(), t.ticket.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) {
    return {Failed(ScoreFailure::ServerFailed), {}};
  }
  return {Outcome{}, std::move(t)};
}

LoginAnswer Login(const ScoreServerSettings& s) {
  Request req;
  req.method = "POST";
  req.path = "/login";
  req.body = EncodeLoginRequest(loginRequest{s.username, s.password});
  req.headers = {"Content-Type: application/json; charset=utf-8"};
  req.timeoutMs = s.loginTimeoutMs;
  auto answer = Exchange(s, req);
  if (auto f = CommonFailure(answer)) return {*f, {}};
  LoginAnswer a = ReadLoginAnswer(answer.value.status, answer.value.body);
  // "wrong username or password" and "this account is disabled" are the player's to read.
  if (a.outcome.failure == ScoreFailure::LoginRefused) {
    // ShowableReason gets the password, so a server that repeats it in its answer leaves the
    // reason empty.
    a.outcome.reason = ShowableReason(answer.value.body, {s.password});
  }
  return a;
}

LoginAnswer CreateAccount(const ScoreServerSettings& s, const std::string& invite) {
  Request req;
  req.method = "POST";
  req.path = "/account";
  req.body = EncodeAccountRequest(accountRequest{s.username, s.password, invite});
  req.headers = {"Content-Type: application/json; charset=utf-8"};
  // The server hashes the password before it answers, as for a login.
  req.timeoutMs = s.loginTimeoutMs;
  auto answer = Exchange(s, req);
  if (auto f = CommonFailure(answer)) return {*f, {}};
  // The invite is a secret here as well as the password.
  return ReadAccountAnswer(answer.value.status, answer.value.body, {s.password, invite});
}

namespace {

// A request that carries the token and no body.
Result<Answer> WithToken(const ScoreServerSettings& s, const char* method, const char* path, const std::string& token) {
  // Does not check the token; both callers do so before they come here.
  Request req;
  req.method = method;
  req.path = path;
  req.headers = {"Token: " + token};
  req.timeoutMs = s.loginTimeoutMs;
  return Exchange(s, req);
}

}  // namespace

LoginAnswer RefreshToken(const ScoreServerSettings& s, const std::string& token) {
  // A token that cannot go into a header is reported as ended, without a request.
  if (!IsValidHeaderValue(token)) return {Failed(ScoreFailure::TokenExpired), {}};
  auto answer = WithToken(s, "POST", "/token/refresh", token);
  if (auto f = CommonFailure(answer)) return {*f, {}};
  // Tested before ReadLoginAnswer, which would report the 401 as a refused login.
  if (answer.value.status == 401) return {Failed(ScoreFailure::TokenExpired), {}};
  return ReadLoginAnswer(answer.value.status, answer.value.body);
}

Outcome SignOutToken(const ScoreServerSettings& s, const std::string& token) {
  // Such a token could not have been sent in a header, so there is nothing to tell the server.
  if (!IsValidHeaderValue(token)) return Outcome{};
  auto answer = WithToken(s, "DELETE", "/token", token);
  if (auto f = CommonFailure(answer)) return *f;
  // 401: the token had ended already, which is as signed out as can be.
  return Is2xx(answer.value.status) || answer.value.status == 401 ? Outcome{} : Failed(ScoreFailure::ServerFailed);
}

ListAnswer FetchList(const ScoreServerSettings& s) {
  Request req;
  // The path names the game's version, and the request carries no token, so the list can be read
  // without a sign-in.
  req.path = std::string("/score/") + scoreVersion;
  req.timeoutMs = s.listTimeoutMs;
  auto answer = Exchange(s, req);
  if (auto f = CommonFailure(answer)) return {*f, std::nullopt};
  return ReadListAnswer(answer.value.status, answer.value.body);
}

Outcome Submit(const ScoreServerSettings& settings, const std::string& token, const score& s,
               const std::string& idempotencyKey, const RunProof* proof) {
  // libcurl would send a value with a line break as it is, splitting the header.
  if (!IsValidHeaderValue(token) || !IsValidHeaderValue(idempotencyKey)) {
    return Failed(ScoreFailure::ServerFailed);
  }
  Request req;
  req.method = "POST";
  req.path = "/score";
  req.body = EncodeSubmission(s, proof);
  // No Content-Type is given, so Exchange suppresses curl's form default and the JSON goes without
  // one.
  req.headers = {"Token: " + token, "Idempotency-Key: " + idempotencyKey};
  req.timeoutMs = settings.postTimeoutMs;
  auto answer = Exchange(settings, req);
  if (auto f = CommonFailure(answer)) return *f;
  // The cases decide what Submission does next: TokenExpired leads to a new login and one resend,
  // ServerFailed locks the name, and the refusals do neither.
  switch (answer.value.status) {
    case 400:
      return Outcome{ScoreFailure::NameRefused, 0, ShowableReason(answer.value.body, {settings.password, token})};
    case 401:
      return Failed(ScoreFailure::TokenExpired);
    case 403:
      return Failed(ScoreFailure::LoginRefused);
    default:
      return Is2xx(answer.value.status) ? Outcome{} : Failed(ScoreFailure::ServerFailed);
  }
}

TicketAnswer FetchRunTicket(const ScoreServerSettings& settings, const std::string& token) {
  if (!IsValidHeaderValue(token)) return {Failed(ScoreFailure::ServerFailed), {}};
  Request req;
  req.method = "POST";
  // A POST with an empty body; the token is all that the request tells the server.
  req.path = "/run";
  req.headers = {"Token: " + token};
  req.timeoutMs = settings.listTimeoutMs;
  auto answer = Exchange(settings, req);
  if (auto f = CommonFailure(answer)) return {*f, {}};
  return ReadTicketAnswer(answer.value.status, answer.value.body);
}

ReplayAnswer FetchReplay(const ScoreServerSettings& settings, int64_t id) {
  Request req;
  req.path = "/replay/" + std::to_string(id);
  req.timeoutMs = settings.postTimeoutMs;
  // A replay may be larger than the other answers, so the limit is raised for this request only.
  req.maxAnswerBytes = kMaxReplayAnswerBytes;
  auto answer = Exchange(settings, req);
  if (auto f = CommonFailure(answer)) return {*f, {}};
  // Only 200 will do: another 2xx, such as 204 with no content, would pass for an empty replay.
  // The bytes are handed on as they came.
  if (answer.value.status != 200) return {Failed(ScoreFailure::ServerFailed), {}};
  const std::string& body = answer.value.body;
  return {Outcome{}, std::vector<uint8_t>(body.begin(), body.end())};
}

}  // namespace quelar::scores
