/*
 * Turns a stored score into a line of JSON and reads such a line back. The reader checks size,
 * syntax, fields and then the values themselves. It stops at the first failure with a reason in
 * error, and sets value only at the end.
 */
#include "export_format.h"

#include <nlohmann/json.hpp>

#include "storage/score_record.h"

namespace quelar::server {

namespace {
constexpr const char* kDateUsKey = "date_us";
constexpr const char* kAccountKey = "account";
}  // namespace

std::string ExportLine(const storage::ExportedScore& e) {
  const storage::StoredScore& s = e.score;
  nlohmann::ordered_json line = storage::ScoreRecordObject(s.points, s.hit, s.time_ns, s.name, s.version);
  // ordered_json keeps insertion order, so these two keys land after the record's own.
  line[kDateUsKey] = s.date_us;
  line[kAccountKey] = e.account;
  return storage::DumpJson(line);
}

Parsed<storage::ExportedScore> ParseImportLine(std::string_view text) {
  Parsed<storage::ExportedScore> out;
  if (text.size() > kMaxImportLineBytes) {
    out.error = "longer than 4 KiB";
    return out;
  }
  // The false turns exceptions off: broken JSON comes back as a discarded value, which is_object
  // also rejects.
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!j.is_object()) {
    out.error = "not a JSON object";
    return out;
  }
  storage::ExportedScore e;
  for (const char* key : {storage::kNameKey, storage::kVersionKey, kAccountKey}) {
    if (!j.contains(key) || !j[key].is_string()) {
      out.error = std::string(key) + " must be a string";
      return out;
    }
  }
  // On a non-const object, operator[] would insert null for a missing key, so presence is checked
  // before ReadCount gets the field.
  for (const char* key : {storage::kPointsKey, storage::kHitKey, storage::kTimeKey, kDateUsKey}) {
    if (!j.contains(key)) {
      out.error = std::string(key) + " is missing";
      return out;
    }
  }
  if (!ReadCount(j[storage::kPointsKey], &e.score.points) || !ReadCount(j[storage::kHitKey], &e.score.hit) ||
      !ReadCount(j[storage::kTimeKey], &e.score.time_ns) || !ReadCount(j[kDateUsKey], &e.score.date_us)) {
    out.error = "points, hit, time and date_us must be whole numbers from 0 to 2^63-1";
    return out;
  }
  e.score.name = j[storage::kNameKey].get<std::string>();
  e.score.version = j[storage::kVersionKey].get<std::string>();
  e.account = j[kAccountKey].get<std::string>();
  if (!IsAcceptableName(e.score.name, &out.error)) return out;
  if (!IsAcceptableVersion(e.score.version)) {
    out.error = "not a version";
    return out;
  }
  if (!IsAcceptableUsername(e.account)) {
    out.error = "not an account name";
    return out;
  }
  // The bound is the constant kDefaultMaxRunNs; a server's own max_run_ns does not reach this
  // function.
  if (auto run = CheckRun(e.score.points, e.score.hit, e.score.time_ns, kDefaultMaxRunNs)) {
    out.error = *run;
    return out;
  }
  out.value = std::move(e);
  return out;
}

}  // namespace quelar::server
