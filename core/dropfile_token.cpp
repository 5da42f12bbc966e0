/*
 * Pairs the JSON names `kind`, `ext` and `path` with the fields of DropFileToken, in a table built
 * on the first call and returned by reference afterwards.
 */
#include "core/dropfile_token.hpp"

namespace tapeloom {

const RecordSpec<DropFileToken>& RecordTraits<DropFileToken>::spec() {
  static const RecordSpec<DropFileToken> s{"DropFileToken",
                                           {
                                               member("kind", &DropFileToken::kind),
                                               member("ext", &DropFileToken::ext),
                                               member("path", &DropFileToken::path),
                                           }};
  return s;
}

}  // namespace tapeloom
