/*
 * Turns wire keys into fields and score values into one-line JSON, both by the same key constants,
 * so that a renamed key changes for reader and writer at once.
 */
#include "storage/score_record.h"

namespace quelar::storage {

ScoreField ScoreFieldNamed(std::string_view key) {
  if (key == kPointsKey) return ScoreField::Points;
  if (key == kHitKey) return ScoreField::Hit;
  if (key == kTimeKey) return ScoreField::Time;
  if (key == kNameKey) return ScoreField::Name;
  if (key == kVersionKey) return ScoreField::Version;
  if (key == kDateKey) return ScoreField::Date;
  return ScoreField::Unknown;
}

nlohmann::ordered_json ScoreRecordObject(const nlohmann::ordered_json& points, const nlohmann::ordered_json& hit,
                                         const nlohmann::ordered_json& time, const std::string& name,
                                         const std::string& version) {
  // ordered_json keeps insertion order, so the sequence of these assignments is the order on the
  // wire.
  nlohmann::ordered_json j;
  j[kPointsKey] = points;
  j[kHitKey] = hit;
  j[kTimeKey] = time;
  j[kNameKey] = name;
  j[kVersionKey] = version;
  return j;
}

std::string DumpJson(const nlohmann::ordered_json& j) {
  // Indent -1 means no line breaks; `false` leaves non-ASCII text as UTF-8 instead of escaping it.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quelar::storage
