// The state database's schema as numbered migration steps, and the migration
// that brings a connection to the newest version. open_store calls it; tests
// use the steps to build databases of older versions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "sync-client/src/store/database.h"

namespace quenzil::store {

inline constexpr int64_t kSchemaVersion = 7;

struct MigrationStep {
  int64_t version;
  const char* batch;              // several statements, run as one batch
  const char* version_statement;  // records the step in schema_version
};

// Steps 1 to kSchemaVersion, in order.
std::span<const MigrationStep> migration_steps();

// Brings `db` to kSchemaVersion. Each step runs with its version row in one
// transaction, so an interrupted step leaves no trace and runs again in full
// next time. A version that cannot be read is an error, never version 0.
base::Status migrate_schema(Database& db);

// The version of `db` when it is newer than kSchemaVersion, none otherwise
// (also for a database without the table). Reads only, so it can run
// before anything writes, the journal mode included.
base::Result<std::optional<int64_t>> newer_schema_version(Database& db);

// MAX(version) of schema_version, 0 when the table is empty.
base::Result<int64_t> read_schema_version(Database& db);

}  // namespace quenzil::store
