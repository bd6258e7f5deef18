// The settings store: JSON texts by key in the encrypted database's `settings` table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "storage/db.hpp"

namespace settings {

inline constexpr const char* READ_SQL = "SELECT sett_val FROM settings WHERE sett_key = ?1";
inline constexpr const char* WRITE_SQL =
    "\n    INSERT INTO settings (sett_key, sett_val)\n    VALUES (?1, ?2)\n    ON "
    "CONFLICT(sett_key) "
    "DO UPDATE SET sett_val = excluded.sett_val\n    ";

// The statements on an already locked, open connection.
Result<std::optional<std::string>> read_value(storage::DbConnection& conn, std::string_view key);
Status write_value(storage::DbConnection& conn, std::string_view key, std::string_view value);

Result<std::optional<std::string>> settings_get(storage::DbState& state, std::string_view key);
Status settings_set(storage::DbState& state, std::string_view key, std::string_view value);
Status settings_set_json(storage::DbState& state, std::string_view key,
                         const nlohmann::ordered_json& value);

}  // namespace settings
