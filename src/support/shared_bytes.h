// The bytes of a document's binary values: immutable, and shared between every copy of a value
// instead of copied. The bytes are either a buffer of their own or a window into a larger buffer
// that some holder made, such as the text of a file that was read; such a buffer lives as long as
// any window into it. Copies and moves cost a reference count, whatever the length. Safe from any
// thread, as a std::shared_ptr is.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vantory {

class SharedBytes {
public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using const_iterator = const std::uint8_t*;
  using iterator = const_iterator;

  SharedBytes() noexcept = default;

  // A window of `size` bytes at `data`, which lie inside what `owner` keeps alive.
  SharedBytes(std::shared_ptr<const void> owner, const void* data, std::size_t size) noexcept
      : m_owner(std::move(owner)), m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}

  SharedBytes(std::initializer_list<std::uint8_t> bytes)
      : SharedBytes(owning(std::string(bytes.begin(), bytes.end()))) {}

  // The text's bytes, which the result takes over without copying them.
  static SharedBytes owning(std::string text) {
    auto held = std::make_shared<const std::string>(std::move(text));
    const char* data = held->data();
    const std::size_t size = held->size();
    return SharedBytes(std::move(held), data, size);
  }

  // A buffer of its own with a copy of `bytes`.
  static SharedBytes copy_of(std::string_view bytes) { return owning(std::string(bytes)); }

  const std::uint8_t* data() const noexcept { return m_data; }
  std::size_t size() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }
  const_iterator begin() const noexcept { return m_data; }
  const_iterator end() const noexcept { return m_data + m_size; }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  std::uint8_t back() const noexcept { return m_data[m_size - 1]; }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(m_data), m_size}; }

  // Lets go of the bytes; other holders keep theirs.
  void clear() noexcept { *this = SharedBytes(); }

  // Growing makes a buffer of its own first, so that no other holder sees a change. Only the
  // JSON library's readers of binary formats, which the program never uses, grow bytes.
  void push_back(std::uint8_t byte) { insert(end(), &byte, &byte + 1); }
  template <class Iterator> void insert(const_iterator at, Iterator first, Iterator last) {
    std::string text(view());
    text.insert(static_cast<std::size_t>(at - begin()), std::string(first, last));
    *this = owning(std::move(text));
  }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) noexcept {
    return a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(const SharedBytes& a, const SharedBytes& b) noexcept {
    // string_view compares as unsigned bytes, as the byte vector it stands in for did.
    return a.view() <=> b.view();
  }

private:
  std::shared_ptr<const void> m_owner;
  const std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
};

} // namespace vantory
