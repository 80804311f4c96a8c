#include "store/pending_mutation.h"

namespace quenzil::store {

std::string_view mutation_kind_word(const PendingMutation& mutation) {
  constexpr std::string_view kWords[] = {"upload", "create_folder", "move", "delete"};
  return kWords[mutation.index()];
}

}  // namespace quenzil::store
