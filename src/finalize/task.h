// Recursion without the C++ stack. Finalization follows the shape of the value it reads, and
// input controls that depth (nesting, clone chains), so each recursive step is a coroutine
// whose frame lives in a LIFO frame stack on the heap; a driver loop resumes the innermost
// frame, so the machine stack stays flat whatever the depth.
#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/internal_fault.h"

namespace ovra::finalize::detail {

// LIFO storage of coroutine frames: frames are created and destroyed strictly nested, so a
// frame is a bump of the current block and its release the reverse.
class FrameStack {
 public:
  FrameStack() = default;
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  void* allocate(std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (blocks_.empty() || blocks_[current_].used + size > blocks_[current_].capacity) {
      next_block(size);
    }
    Block& block = blocks_[current_];
    void* at = block.data.get() + block.used;
    block.used += size;
    return at;
  }
  void deallocate(void* at, std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    Block& block = blocks_[current_];
    if (block.used < size || block.data.get() + block.used - size != at) {
      throw base::InternalFault("coroutine frames released out of order");
    }
    block.used -= size;
    if (block.used == 0 && current_ > 0) --current_;
  }

 private:
  static constexpr std::size_t kAlign = 16;
  static constexpr std::size_t kBlock = 64 * 1024;
  struct Block {
    std::unique_ptr<std::byte[]> data;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  void next_block(std::size_t size) {
    if (!blocks_.empty() && blocks_[current_].used > 0) ++current_;
    if (current_ < blocks_.size() && blocks_[current_].capacity >= size) return;
    const std::size_t capacity = size > kBlock ? size : kBlock;
    // operator new gives __STDCPP_DEFAULT_NEW_ALIGNMENT__ (16) bytes of alignment.
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= kAlign);
    Block block{std::unique_ptr<std::byte[]>(new std::byte[capacity]), capacity, 0};
    if (current_ < blocks_.size()) {
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(current_), std::move(block));
    } else {
      blocks_.push_back(std::move(block));
      current_ = blocks_.size() - 1;
    }
  }
  std::vector<Block> blocks_;
  std::size_t current_ = 0;
};

// The stack of suspended frames the driver resumes, innermost last.
struct Driver {
  std::vector<std::coroutine_handle<>> frames;
};

struct PromiseBase {
  Driver* driver = nullptr;
  std::exception_ptr error;

  // Every coroutine here is a member of an object exposing `frames()`; the frame goes there,
  // behind a header that remembers which stack it came from.
  template <typename Owner, typename... Args>
  static void* operator new(std::size_t size, Owner& owner, Args&&...) {
    FrameStack& stack = owner.frames();
    auto* header = static_cast<FrameStack**>(stack.allocate(size + kHeader));
    *header = &stack;
    return reinterpret_cast<std::byte*>(header) + kHeader;
  }
  static void operator delete(void* at, std::size_t size) {
    auto* header = reinterpret_cast<FrameStack**>(static_cast<std::byte*>(at) - kHeader);
    (*header)->deallocate(header, size + kHeader);
  }
  static constexpr std::size_t kHeader = 16;

  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void unhandled_exception() { error = std::current_exception(); }
};

// A lazily started computation of a T. Awaiting it from another Task hands it to the driver;
// `run` drives a top-level Task to its end.
template <typename T>
class [[nodiscard]] Task {
 public:
  struct promise_type : PromiseBase {
    std::optional<T> result;
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    template <typename U>
    void return_value(U&& value) {
      result.emplace(std::forward<U>(value));
    }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  template <typename Promise>
  void await_suspend(std::coroutine_handle<Promise> parent) {
    Driver* driver = parent.promise().driver;
    handle_.promise().driver = driver;
    driver->frames.push_back(handle_);
  }
  T await_resume() { return take(); }

  // Runs this Task and everything it awaits on a flat loop.
  T run() && {
    Driver driver;
    handle_.promise().driver = &driver;
    driver.frames.push_back(handle_);
    while (!driver.frames.empty()) {
      std::coroutine_handle<> top = driver.frames.back();
      top.resume();
      // A frame that ended gives control back to its awaiting parent, which is below it.
      if (top.done()) driver.frames.pop_back();
    }
    return take();
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}

  T take() {
    promise_type& promise = handle_.promise();
    if (promise.error) {
      std::exception_ptr error = promise.error;
      handle_.destroy();
      handle_ = {};
      std::rethrow_exception(error);
    }
    T value = std::move(*promise.result);
    handle_.destroy();
    handle_ = {};
    return value;
  }

  std::coroutine_handle<promise_type> handle_;
};

}  // namespace ovra::finalize::detail
