// The database words of FailureKind, as the failed-changes table stores them.
#pragma once

#include <string_view>

#include "sync-client/src/store/pending_mutation.h"

namespace quenzil::store {

// "retryable" or "terminal".
std::string_view failure_kind_db_word(FailureKind kind);
// Exactly "terminal" reads as Terminal; every other text as Retryable.
FailureKind parse_failure_kind_db_word(std::string_view text);

}  // namespace quenzil::store
