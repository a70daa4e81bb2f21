// The firewall products registered with the Windows Firewall: a sub-key "Products" of the
// policy key, one key per registration with its display name and rule categories.
#include "state_key.h"

#include <netfw/state.h>
#include <win32/text/format.h>

#include <atomic>

namespace plat::netfw {
namespace {

constexpr char16_t kProductsKey[] = u"Products";

std::u16string ProductsPath() { return std::u16string(kPolicyKey) + u"\\" + kProductsKey; }

}  // namespace

std::vector<RegisteredProduct> RegisteredProducts() {
  std::vector<RegisteredProduct> products;
  StateKey list;
  // A missing Products key means nothing is registered, so the result is an empty list, not an
  // error.
  if (list.Open(nullptr, ProductsPath()) != ERROR_SUCCESS) return products;
  for (const std::u16string& name : list.SubKeys()) {
    StateKey key;
    // A sub-key that can't be opened is skipped, and the others still count.
    if (key.Open(&list, name) != ERROR_SUCCESS) continue;
    // The sub-key's name comes first, then the two values; a missing or non-text value reads as
    // empty text.
    products.push_back({name, key.Text(u"DisplayName").value_or(u""), key.Text(u"RuleCategories").value_or(u"")});
  }
  return products;
}

LSTATUS AddRegisteredProduct(RegisteredProduct& product) {
  // The atomic counter keeps concurrent callers in one process from getting the same number.
  static std::atomic<unsigned> next{0};
  // For example, the second registration in process 4120 gets the id "4120-2".
  product.id = FormatW(u"%u-%u", GetCurrentProcessId(), ++next);
  StateKey list;
  // Each step runs only if the one before succeeded, and the first failing status is returned.
  LSTATUS status = list.Create(nullptr, ProductsPath());
  StateKey key;
  if (status == ERROR_SUCCESS) status = key.Create(&list, product.id);
  if (status == ERROR_SUCCESS) status = key.SetText(u"DisplayName", product.displayName);
  if (status == ERROR_SUCCESS) status = key.SetText(u"RuleCategories", product.ruleCategories);
  return status;
}

LSTATUS RemoveRegisteredProduct(std::u16string_view id) {
  StateKey list;
  const LSTATUS status = list.Open(nullptr, ProductsPath());
  // Removing from a list that was never created counts as success, and so does an id that
  // DeleteTree doesn't find.
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  return status != ERROR_SUCCESS ? status : list.DeleteTree(id);
}

}  // namespace plat::netfw
