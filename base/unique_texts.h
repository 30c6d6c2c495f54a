#pragma once
// Texts in the order they first came, each once. Adding is linear in all, however long the list
// grows: a peer's listing of any length is settled in one pass.

#include <string>
#include <unordered_set>
#include <vector>

namespace tavio {

class UniqueTexts {
 public:
  // False when the list already holds `text`.
  bool add(std::string text);
  const std::vector<std::string>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  std::vector<std::string> take() &&;

 private:
  std::vector<std::string> items_;
  std::unordered_set<std::string> seen_;
};

}  // namespace tavio
