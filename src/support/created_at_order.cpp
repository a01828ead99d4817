#include "support/created_at_order.h"

#include <algorithm>

namespace vantory {

namespace {

const std::string* created_at_key(const Json& record) {
  if (!record.is_object())
    return nullptr;
  auto found = record.find("createdAt");
  if (found == record.end() || !found->is_string())
    return nullptr;
  return &found->get_ref<const std::string&>();
}

// True when `a` belongs before `b`. std::string compares chars as unsigned bytes, and a proper
// prefix is the smaller text.
bool newer_first(const Json& a, const Json& b) {
  const std::string* key_a = created_at_key(a);
  const std::string* key_b = created_at_key(b);
  if (!key_a || !key_b)
    return key_a && !key_b;
  return *key_a > *key_b;
}

} // namespace

void sort_by_created_at(std::vector<Json>& records) {
  std::stable_sort(records.begin(), records.end(), newer_first);
}

void sort_by_created_at(Json& records) {
  if (!records.is_array())
    return;
  std::vector<Json> items;
  items.reserve(records.size());
  for (auto& item : records)
    items.push_back(std::move(item));
  sort_by_created_at(items);
  records = Json::array();
  for (auto& item : items)
    records.push_back(std::move(item));
}

} // namespace vantory
