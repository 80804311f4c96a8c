/*
 * Maps FailureKind to and from the failed-changes table's words, with anything other than
 * "terminal" read as Retryable.
 */
#include "sync-client/src/store/failure_kind_words.h"

namespace quenzil::store {

std::string_view failure_kind_db_word(FailureKind kind) {
  return kind == FailureKind::Terminal ? "terminal" : "retryable";
}

FailureKind parse_failure_kind_db_word(std::string_view text) {
  return text == "terminal" ? FailureKind::Terminal : FailureKind::Retryable;
}

}  // namespace quenzil::store
