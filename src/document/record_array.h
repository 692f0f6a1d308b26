// A growable array of plain records kept in one malloc'd block. Growing and the final trim go
// through realloc, which moves a large block's pages instead of copying its bytes, so a graph
// whose node count outgrows its reservation (attribute spaces are not known in advance) pays
// neither a copy of its nodes nor a second copy to give the spare room back.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace ovra::document {

template <typename Record>
class RecordArray {
  static_assert(std::is_trivially_copyable_v<Record> && std::is_trivially_destructible_v<Record>);

 public:
  RecordArray() = default;
  RecordArray(RecordArray&& other) noexcept
      : records_(std::move(other.records_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  RecordArray& operator=(RecordArray&& other) noexcept {
    records_ = std::move(other.records_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  Record& operator[](std::size_t i) { return records_.get()[i]; }
  const Record& operator[](std::size_t i) const { return records_.get()[i]; }
  const Record* begin() const { return records_.get(); }
  const Record* end() const { return records_.get() + size_; }

  void reserve(std::size_t count) {
    if (count > capacity_) resize_block(count);
  }
  void push_back(const Record& record) {
    if (size_ == capacity_) resize_block(capacity_ < 8 ? 16 : capacity_ * 2);
    records_.get()[size_++] = record;
  }
  void shrink_to_fit() {
    if (size_ < capacity_ && size_ > 0) resize_block(size_);
  }

 private:
  struct Free {
    void operator()(Record* records) const { std::free(records); }
  };

  void resize_block(std::size_t count) {
    void* grown = std::realloc(records_.get(), count * sizeof(Record));
    if (grown == nullptr) throw std::bad_alloc();
    records_.release();
    records_.reset(static_cast<Record*>(grown));
    capacity_ = count;
  }

  std::unique_ptr<Record, Free> records_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace ovra::document
