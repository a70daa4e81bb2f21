/*
 * Makes the handle's two pending lists and reports whether both exist along with the four locks; a
 * list whose creation fails stays unset.
 */
#include "reputation/sdk/url/sq_local_lists.h"

bool sq_local_lists::created() const {
  return custom_sites_pending && keywords_pending && patterns_lock.created() && patterns_rwlock.created() &&
         custom_sites_lock.created() && custom_sites_rwlock.created();
}

bool sq_local_lists::Create() noexcept {
  Drel_List* sites = nullptr;
  Drel_List* keywords = nullptr;
  if (Drel_ListCreate(&sites) == 1) custom_sites_pending.reset(sites);
  if (Drel_ListCreate(&keywords) == 1) keywords_pending.reset(keywords);
  return created();
}
