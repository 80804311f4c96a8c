// A paged listing's guard against a server that hands out a page token it
// gave before: following it would bring the same pages round for ever. The
// tree listings (list_tree, and the look for a file among a folder's
// children) keep one per listing.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "base/quoted_text.h"
#include "base/utf8/decode.h"

namespace quenzil::engine {

class PageTokens {
 public:
  // Takes the next page's token (empty: the listing is complete). A token
  // this listing saw before fails with "sync server repeated page token
  // "<token>" while listing <what()>"; `what` is asked only then.
  template <typename What>
  base::Status check(const std::string& token, What&& what) {
    if (token.empty() || seen_.insert(token).second) return {};
    return base::fail("sync server repeated page token " + base::quote_escaped(base::utf8::excerpt(token, 100)) +
                      " while listing " + what());
  }

 private:
  std::unordered_set<std::string> seen_;
};

}  // namespace quenzil::engine
