/*
 * Renders an UploadOutcome as text for log lines; an Uploaded revision id is quoted with escapes.
 */
#include "sync-client-windows-cfapi/src/provider_backend.h"

#include "base/quoted_text.h"

namespace quenzil::cfapi {

std::string debug_text(const UploadOutcome& outcome) {
  switch (outcome.kind) {
    case UploadOutcome::Kind::Uploaded:
      return "Uploaded { revision_id: " +
             (outcome.revision_id ? base::quote_escaped(*outcome.revision_id) : std::string("none")) + " }";
    case UploadOutcome::Kind::AlreadyCurrent: return "AlreadyCurrent";
    case UploadOutcome::Kind::ItemGone: return "ItemGone";
  }
  // Reached only for a kind value outside the three enumerators.
  return "unknown";
}

}  // namespace quenzil::cfapi
