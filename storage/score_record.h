// The score record as it travels between the programs: the game's submission and the list it
// reads, the server's list rows, export and import. One place names its fields on the wire and
// writes them in their order, so that no reader and writer can drift apart.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quelar::storage {

enum class ScoreField { Points, Hit, Time, Name, Version, Date, Unknown };

// Each field's name on the wire. "time" is the run's length in nanoseconds; "date" is RFC 3339.
inline constexpr const char* kPointsKey = "points";
inline constexpr const char* kHitKey = "hit";
inline constexpr const char* kTimeKey = "time";
inline constexpr const char* kNameKey = "name";
inline constexpr const char* kVersionKey = "version";
inline constexpr const char* kDateKey = "date";

// The field a key names exactly; Unknown for any other key.
ScoreField ScoreFieldNamed(std::string_view key);

// The record's fields in their order (points, hit, time, name, version); a caller adds the date in
// the form it needs. Counts keep their own JSON type, so that the game's unsigned counts and the
// server's signed ones are written alike.
nlohmann::ordered_json ScoreRecordObject(const nlohmann::ordered_json& points, const nlohmann::ordered_json& hit,
                                         const nlohmann::ordered_json& time, const std::string& name,
                                         const std::string& version);

// JSON on one line; bytes that are not UTF-8 become U+FFFD rather than failing the whole record.
std::string DumpJson(const nlohmann::ordered_json& j);

}  // namespace quelar::storage
